#pragma once
// Display changes, Explorer restarts and resume concern the bars and the desktop together,
// so their reactions live here; the bar windows hear of the events and call these through
// the hooks that install_system_event_hooks gives them.
#include "shell/handle.hpp"

namespace kelvane::core {

// The bars adapt in place (then the desktop refits), or, with another number of monitors,
// Explorer's icons come back and the program restarts.
void on_displays_changed(const shell::ShellHandle& app);
// The bar modes are applied again, then everything a resume does.
void on_explorer_restarted(const shell::ShellHandle& app);
// The desktop windows go back to the bottom, the icon worker hears of the new shell and the
// desktop refits.
void on_resumed(const shell::ShellHandle& app);

// Hands the three reactions and the desktop's refit to the bar windows.
void install_system_event_hooks();

}  // namespace kelvane::core
