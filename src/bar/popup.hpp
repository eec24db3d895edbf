#pragma once
// The single popup window that the bar widgets open their panels in.
#include <expected>
#include <string>

#include "shell/handle.hpp"

namespace kelvane::bar {

// Builds the hidden window "popup" and starts the popup watcher.
std::expected<void, std::string> create_popup_window(const shell::ShellHandle& app);

// The label of the window that opened the popup now open, into `out` (empty when no popup
// is open); reuses `out`'s storage.
void popup_opened_by(std::string& out);

// Closes the popup on outside clicks and when a hover popup's pointer leaves.
void popup_watch_thread(shell::ShellHandle app);

}  // namespace kelvane::bar
