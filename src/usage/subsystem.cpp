// How the AI-usage and script widgets join the program (state/subsystem.hpp).
#include "state/settings.hpp"
#include "state/settings_file.hpp"
#include "state/settings_reactions.hpp"
#include "usage/claude_commands.hpp"
#include "usage/claude_poller.hpp"
#include "usage/threads.hpp"

namespace kelvane::usage {

const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "usage",
        .register_commands = &register_claude_commands,
        .settings_reactions = {state::custom_items_changed(
                                   [](const shell::ShellHandle& app, const base::Json& items,
                                      const base::Json& bar_items) { custom_start(app, items, bar_items); }),
                               state::claude_changed([](bool fetch_now) { claude_kick(fetch_now); })},
        .starters =
            {
                {StartStage::Background, 30, "scripts", [](const shell::ShellHandle& app) { scripts_start(app); }},
                {StartStage::Background, 80, "claude", [](const shell::ShellHandle& app) { claude_start(app); }},
                state::thread_starter(StartStage::Background, 100, "codex_usage_loop",
                                      [](shell::ShellHandle app) { codex_usage_loop(app); }),
                state::thread_starter(StartStage::Background, 110, "opencode_usage_loop",
                                      [](shell::ShellHandle app) { opencode_usage_loop(app); }),
                {StartStage::Background, 120, "custom_commands",
                 [](const shell::ShellHandle& app) {
                     const auto settings = state::settings_load();
                     custom_start(app, settings.custom_items, settings.bar_items);
                 }},
            },
    };
    return s;
}

}  // namespace kelvane::usage
