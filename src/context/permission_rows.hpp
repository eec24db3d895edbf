#pragma once
// The rows every program of the suite grants its pages: each group's default set of the
// shell, the window queries and the drag region's maximise toggle. A program's table is
// these plus the operations on its windows that it grants on its own, joined at compile
// time by `with_shell_defaults`.
#include <array>
#include <cstddef>
#include <iterator>

#include "context/permissions.hpp"

namespace kelvane::context {

inline constexpr Permission kShellDefaultPermissions[] = {
    // Application information
    {"app", "version"},
    {"app", "name"},
    {"app", "shell_version"},
    {"app", "identifier"},
    {"app", "bundle_type"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    {"app", "supports_multiple_windows"},
    // Events
    {"event", "listen"},
    {"event", "unlisten"},
    {"event", "emit"},
    {"event", "emit_to"},
    // Images
    {"image", "new"},
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "rgba"},
    {"image", "size"},
    // Menus
    {"menu", "new"},
    {"menu", "append"},
    {"menu", "prepend"},
    {"menu", "insert"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "items"},
    {"menu", "get"},
    {"menu", "popup"},
    {"menu", "create_default"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_window_menu"},
    {"menu", "text"},
    {"menu", "set_text"},
    {"menu", "is_enabled"},
    {"menu", "set_enabled"},
    {"menu", "set_accelerator"},
    {"menu", "set_as_windows_menu_for_macos"},
    {"menu", "set_as_help_menu_for_macos"},
    {"menu", "is_checked"},
    {"menu", "set_checked"},
    {"menu", "set_icon"},
    // Paths
    {"path", "resolve_directory"},
    {"path", "resolve_external_binary"},
    {"path", "resolve"},
    {"path", "normalize"},
    {"path", "join"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "basename"},
    {"path", "is_absolute"},
    // Resources
    {"resources", "close"},
    // Tray
    {"tray", "new"},
    {"tray", "get_by_id"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_menu"},
    {"tray", "set_tooltip"},
    {"tray", "set_title"},
    {"tray", "set_visible"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_icon_with_as_template"},
    {"tray", "set_template_icon"},
    {"tray", "set_native_icon"},
    {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_show_menu_on_right_click"},
    {"tray", "show_menu"},
    // Web views
    {"webview", "get_all_webviews"},
    {"webview", "position"},
    {"webview", "size"},
    {"webview", "toggle_devtools"},
    // Window queries, and the maximise toggle of a double click on the drag region
    {"window", "get_all_windows"},
    {"window", "scale_factor"},
    {"window", "inner_position"},
    {"window", "outer_position"},
    {"window", "inner_size"},
    {"window", "outer_size"},
    {"window", "is_fullscreen"},
    {"window", "is_minimized"},
    {"window", "is_maximized"},
    {"window", "is_focused"},
    {"window", "is_decorated"},
    {"window", "is_resizable"},
    {"window", "is_maximizable"},
    {"window", "is_minimizable"},
    {"window", "is_closable"},
    {"window", "is_visible"},
    {"window", "is_enabled"},
    {"window", "title"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "available_monitors"},
    {"window", "cursor_position"},
    {"window", "theme"},
    {"window", "is_always_on_top"},
    {"window", "activity_name"},
    {"window", "scene_identifier"},
    {"window", "internal_toggle_maximize"},
};

template <std::size_t N>
constexpr std::array<Permission, std::size(kShellDefaultPermissions) + N> with_shell_defaults(
    const Permission (&own)[N]) {
    std::array<Permission, std::size(kShellDefaultPermissions) + N> out{};
    std::size_t at = 0;
    for (const Permission& p : kShellDefaultPermissions) out[at++] = p;
    for (const Permission& p : own) out[at++] = p;
    return out;
}

}  // namespace kelvane::context
