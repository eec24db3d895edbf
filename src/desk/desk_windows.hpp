#pragma once
// The desktop windows: one per monitor over its work area, directly above Explorer's
// desktop host, click-through except where their page says; and the float windows, the
// same overlay kept above every window for widgets that stay on top.
#include <cstddef>
#include <expected>
#include <string>
#include <vector>

#include "platform/types.hpp"
#include "shell/handle.hpp"
#include "state/settings.hpp"

namespace kelvane::desk {

inline constexpr platform::UINT_PTR kDeskSubclassId = 0xDE5C;

// Handles of the desktop windows in creation order (a copy, taken under the lock).
std::vector<platform::HWND> desk_window_list();
void desk_window_list_append(platform::HWND hwnd);

// WS_EX_APPWINDOW off; WS_EX_NOACTIVATE and WS_EX_TOOLWINDOW on; then WS_EX_LAYERED with
// alpha 255; then WS_EX_TRANSPARENT. Each write only when it changes the style.
void apply_overlay_styles(platform::HWND hwnd);

platform::LRESULT desk_window_subclass(platform::HWND hwnd, platform::UINT msg, platform::WPARAM wparam,
                                       platform::LPARAM lparam, platform::UINT_PTR id, platform::DWORD_PTR ref);

// "Progman" with a "SHELLDLL_DefView" child, else the first such "WorkerW", else none.
platform::HWND find_desktop_host();

// Asks every desktop window to the top; the subclass turns that into "just above the host".
void restack_desk_windows();

// Thread body, started when the desktop host became the foreground window: checks 120 ms
// and 300 ms later whether the host was raised above ordinary windows and restacks.
void zorder_guard();
// Whether the host lies above some visible, not minimised, ordinary window.
bool desktop_host_raised();

// "desktop-<n>" for every monitor, placed, listed, subclassed, restacked, entered in the
// HitState and shown without activation.
std::expected<void, std::string> create_desktop_windows(const shell::ShellHandle& app);

// MonitorKeys (in `widgets` order) whose widgets include one with widget_opts[id].top true.
std::vector<std::string> float_monitor_keys(const state::Settings& settings);

// Makes "float-<n>" for every listed monitor that has none yet. Main thread only.
std::expected<void, std::string> ensure_float_windows(const shell::ShellHandle& app,
                                                      const std::vector<std::string>& keys);

}  // namespace kelvane::desk
