#pragma once
// The tray icon, the program's one permanent handle: open the settings, reload every web
// view, quit.
#include <expected>
#include <string>

#include "shell/handle.hpp"

namespace kelvane::core {

// Creates the icon `main` with the tooltip "Kelvane" and the items settings, reload and
// quit; `on_tray_menu` handles them. An error ends the setup step.
std::expected<void, std::string> build_tray(const shell::ShellHandle& app);

// Runs on the main thread with the chosen item's id.
void on_tray_menu(const shell::ShellHandle& app, const std::string& id);

}  // namespace kelvane::core
