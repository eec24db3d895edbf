#include "usage/threads.hpp"

namespace kelvane::usage {

// These bodies arrive with the usage and script widgets; until then nothing is started
// and the loops end at once.
void scripts_start(const shell::ShellHandle&) {}
void claude_start(const shell::ShellHandle&) {}
void codex_usage_loop(shell::ShellHandle) {}
void opencode_usage_loop(shell::ShellHandle) {}
void custom_start(const shell::ShellHandle&, const base::Json&, const base::Json&) {}

}  // namespace kelvane::usage
