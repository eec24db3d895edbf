#include "bar/threads.hpp"

namespace kelvane::bar {

// These bodies arrive with auto-hide and the sticky edge; until then each thread ends at once.
void bar_autohide_thread(shell::ShellHandle) {}
void sticky_hook_thread() {}

}  // namespace kelvane::bar
