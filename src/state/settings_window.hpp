#pragma once
// The settings window (label "settings"): built on demand, at most one, brought forward
// when it exists; and the commands around it.
#include <string_view>

#include "shell/handle.hpp"
#include "shell/window.hpp"

namespace kelvane::state {

inline constexpr std::string_view kSettingsLabel = "settings";
// The extra browser arguments of every window of the program.
inline constexpr std::string_view kBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion "
    "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

// How the settings window is built: hidden, undecorated, transparent, 900 x 620 (at least
// 760 x 480), centred; the Settings view shows and focuses it once it has rendered.
shell::WindowBuilder settings_window_builder();

// Un-minimises, shows and focuses the settings window, or builds it; a failed build is a
// "[settings] window: ..." diagnostic line. Any thread.
void open_settings_window(const shell::ShellHandle& app);

// Command settings_open (runs as a task): open_settings_window.
void settings_open(const shell::ShellHandle& app);
// Command settings_folder: starts Explorer on the data folder without waiting for it;
// a failed start is not reported.
void settings_folder();
// Command settings_reload: reloads every web view but the settings window's.
void settings_reload(const shell::ShellHandle& app);

}  // namespace kelvane::state
