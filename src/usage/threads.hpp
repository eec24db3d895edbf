#pragma once
// Thread bodies and start-up calls of the AI-usage and script widgets that the setup step uses.
#include "base/json.hpp"
#include "shell/handle.hpp"

namespace kelvane::usage {

// Starts the peripherals script runner.
void scripts_start(const shell::ShellHandle& app);
// Starts the Claude usage poller (usage/claude_poller.cpp): its wake channel, claude_kick
// and the thread.
void claude_start(const shell::ShellHandle& app);
// Reads Codex's session logs for its usage limits.
void codex_usage_loop(shell::ShellHandle app);
// Reads OpenCode's database for its usage.
void opencode_usage_loop(shell::ShellHandle app);
// One command thread per custom item of the bar.
void custom_start(const shell::ShellHandle& app, const base::Json& custom_items, const base::Json& bar_items);

}  // namespace kelvane::usage
