#pragma once
// The settings commands: settings_get and settings_set, and the register function that
// adds every command of this subsystem (settings_*, bar_css_*) to the dispatcher's table.
//
// register_settings_commands is defined here, inline, so that only the program that builds
// the table (and links the dispatcher) compiles it; the state library itself never needs
// the dispatcher.
#include <expected>
#include <string>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "shell/handle.hpp"
#include "state/bar_css.hpp"
#include "state/monitor_list.hpp"
#include "state/settings_file.hpp"
#include "state/settings_window.hpp"

namespace kelvane::state {

// The current record in its JSON form (the 17 written members).
base::OrderedJson settings_get();

// Replaces the patch's top-level members of the current record, re-reads the result (a
// mistyped value is refused with the reader's message and nothing happens), and when the
// record changed saves it, publishes it and runs the reactions to the change (settings_reactions.hpp).
// A save whose file could not be written is reported after all of that, in Russian.
std::expected<void, std::string> settings_set(const shell::ShellHandle& app, const base::Json& patch);

inline void register_settings_commands(command::CommandTable& t) {
    using command::CommandContext;
    using command::CommandMode;
    namespace arg = command::arg;
    // The text written once per record: the UI asks for it far more often than it changes.
    t.add("settings_get", CommandMode::Main, [](const CommandContext&) { return command::JsonText{settings_text()}; });
    t.add("settings_set", CommandMode::Main, command::args(arg::json("patch")),
          [](const CommandContext& c, base::Json patch) { return settings_set(c.shell, patch); });
    t.add("settings_widgets", CommandMode::Main, command::args(arg::text("mon"), arg::json_list("list")),
          [](const CommandContext& c, std::string mon, std::vector<base::Json> list) {
              return settings_widgets(c.shell, mon, list);
          });
    t.add("settings_monitors", CommandMode::Main, [](const CommandContext& c) { return settings_monitors(c.shell); });
    t.add("settings_open", CommandMode::Task, [](const CommandContext& c) { settings_open(c.shell); });
    t.add("settings_folder", CommandMode::Main, [](const CommandContext&) { settings_folder(); });
    t.add("settings_reload", CommandMode::Main, [](const CommandContext& c) { settings_reload(c.shell); });
    t.add("bar_css_get", CommandMode::Main, [](const CommandContext&) { return bar_css_get(); });
    t.add("bar_css_set", CommandMode::Main, command::args(arg::text("css")),
          [](const CommandContext& c, std::string css) { return write_bar_css(c.shell, css); });
    t.add("bar_css_reset", CommandMode::Main, [](const CommandContext& c) { return bar_css_reset(c.shell); });
    t.add("bar_css_open", CommandMode::Main, [](const CommandContext&) { return bar_css_open(); });
}

}  // namespace kelvane::state
