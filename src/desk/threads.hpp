#pragma once
// Thread bodies of the desktop subsystem that the setup step starts.
#include "shell/handle.hpp"

namespace kelvane::desk {

// Polls the Recycle Bin and publishes `recycle-bin`.
void recycle_bin_watch(shell::ShellHandle app);
// Switches desktop and float windows between click-through and interactive: every 30 ms
// while the pointer moves or regions change, resting until the next event otherwise.
void hit_test_loop(shell::ShellHandle app);
// Watches whether ordinary windows cover the desktop.
void cover_watch(shell::ShellHandle app);

}  // namespace kelvane::desk
