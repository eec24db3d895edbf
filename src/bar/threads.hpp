#pragma once
// Thread bodies of the bar subsystem that the setup step starts.
#include "bar/autohide.hpp"  // bar_autohide_thread: reveals and hides auto-mode bars
#include "bar/sticky.hpp"    // sticky_hook_thread: installs and removes the sticky edge's hook
