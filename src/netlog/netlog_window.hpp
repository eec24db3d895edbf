#pragma once
// The network-log window (label "netlog"): at most one, built on demand and brought back
// when it exists; its view shows it once the first answers have rendered.
#include <expected>
#include <string>
#include <string_view>

#include "command/command_table.hpp"
#include "shell/handle.hpp"
#include "shell/window.hpp"

namespace kelvane::netlog {

inline constexpr std::string_view kNetlogLabel = "netlog";

// Hidden, undecorated, transparent, resizable; 980 x 640 (at least 720 x 420), centred.
shell::WindowBuilder netlog_window_builder();

// Command netlog_open: un-minimises, shows and focuses the window when it exists (a failed
// step is ignored), else builds it; the only error is the build's text. Any thread: the
// look-up and the build happen in one main-thread job, so two opens at once still make
// one window.
std::expected<void, std::string> netlog_open(const shell::ShellHandle& app);

inline void register_netlog_window_commands(command::CommandTable& t) {
    t.add("netlog_open", command::CommandMode::Task,
          [](const command::CommandContext& c) { return netlog_open(c.shell); });
}

}  // namespace kelvane::netlog
