#include "usage/threads.hpp"

namespace kelvane::usage {

void scripts_start(const shell::ShellHandle&) {
    // Not built yet: the peripherals script runner; nothing is started.
}
void codex_usage_loop(shell::ShellHandle) {
    // Not built yet: Codex's usage limits; the loop ends at once.
}
void opencode_usage_loop(shell::ShellHandle) {
    // Not built yet: OpenCode's usage; the loop ends at once.
}
void custom_start(const shell::ShellHandle&, const base::Json&, const base::Json&) {
    // Not built yet: the custom-command widgets; nothing is started.
}

}  // namespace kelvane::usage
