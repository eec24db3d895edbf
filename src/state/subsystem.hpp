#pragma once
// How a subsystem joins the program: its commands, what it does when the settings change,
// and what it sets going at start-up. Each subsystem declares one `Subsystem` in its own
// folder (<folder>/subsystem.cpp, `const state::Subsystem& <folder>::subsystem()`); core
// lists them once, and the order its reactions and starters run in once, by name
// (core/subsystems.cpp). The type lives here, in the lowest layer that knows the settings
// record, so that every subsystem above can name it.
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "command/command_table.hpp"
#include "shell/handle.hpp"
#include "shell/spawn.hpp"

namespace kelvane::state {

struct Settings;

// What settings_set does after a save: `call` when `when(old, now)` holds.
struct SettingsReaction {
    std::string name;
    std::function<bool(const Settings& old, const Settings& now)> when;
    std::function<void(const shell::ShellHandle& app, const Settings& old, const Settings& now)> call;
};

// The points of the setup step at which starters run.
enum class StartStage {
    AfterBarModes,      // the bars exist and have their first modes
    AfterDesktopIcons,  // every desktop window exists and the desktop icons worker runs
    Background,         // every window, the tray and the foreground hooks exist
};

// One thing a subsystem sets going at start-up (mostly a detached thread).
struct Starter {
    StartStage stage = StartStage::Background;
    std::string name;
    std::function<void(const shell::ShellHandle& app)> start;
};

// A starter that runs `body(app)` on its own detached thread (shell::spawn_detached)
// named `name`.
template <class Body>
Starter thread_starter(StartStage stage, std::string name, Body body) {
    return {stage, name,
            [name, body](const shell::ShellHandle& app) { shell::spawn_detached(name, [app, body] { body(app); }); }};
}

struct Subsystem {
    std::string name;
    // Adds the subsystem's commands to the dispatcher's table; null when it has none.
    command::CommandRegistrar register_commands = nullptr;
    std::vector<SettingsReaction> settings_reactions;
    std::vector<Starter> starters;
};

// The reactions of `subsystems` in the order of `names`. An error names every listed name
// no subsystem provides, every reaction the list leaves out and every name provided twice.
std::expected<std::vector<SettingsReaction>, std::string> ordered_reactions(
    std::span<const Subsystem* const> subsystems, std::span<const std::string> names);
// The starters of one stage in the order of `names`, with the same errors.
std::expected<std::vector<Starter>, std::string> ordered_starters(std::span<const Subsystem* const> subsystems,
                                                                  StartStage stage, std::span<const std::string> names);

// The state subsystem's own descriptor: the settings and style sheet commands, the style
// sheet watcher.
const Subsystem& subsystem();

}  // namespace kelvane::state
