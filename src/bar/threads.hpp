#pragma once
// Thread bodies of the bar subsystem that the setup step starts.
#include "shell/handle.hpp"

namespace kelvane::bar {

// Reveals and hides auto-mode bars from the pointer position.
void bar_autohide_thread(shell::ShellHandle app);
// The message loop that installs and removes the sticky top edge's mouse hook.
void sticky_hook_thread();

}  // namespace kelvane::bar
