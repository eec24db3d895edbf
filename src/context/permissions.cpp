#include "context/permissions.hpp"

#include <algorithm>
#include <array>

namespace kelvane::context {
namespace {

constexpr std::array<std::string_view, 6> kLabelPatterns{
    "bar-*", "desktop-*", "float-*", "netlog", "popup", "settings",
};

constexpr std::array<std::string_view, 4> kOpenerScope{
    "mailto:*",
    "tel:*",
    "http://*",
    "https://*",
};

// Each group's default set of the shell, plus eight window operations granted on their own.
constexpr Permission kTable[] = {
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
    // Window queries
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
    // Window operations granted on their own
    {"window", "close"},
    {"window", "hide"},
    {"window", "show"},
    {"window", "minimize"},
    {"window", "set_focus"},
    {"window", "start_dragging"},
    {"window", "start_resize_dragging"},
    {"window", "toggle_maximize"},
    // URL opener
    {"opener", "open_url"},
    {"opener", "reveal_item_in_dir"},
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i) {
        char a = text[i];
        if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
        if (a != prefix[i]) return false;
    }
    return true;
}

}  // namespace

std::span<const Permission> permission_table() { return kTable; }

std::span<const std::string_view> permitted_label_patterns() { return kLabelPatterns; }

bool glob_match(std::string_view pattern, std::string_view text) {
    // Greedy match with backtracking to the last '*': linear for the patterns used here.
    std::size_t p = 0, t = 0;
    std::size_t star = std::string_view::npos, resume = 0;
    while (t < text.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            resume = t;
        } else if (p < pattern.size() && pattern[p] == text[t]) {
            ++p;
            ++t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

bool permission_allows(std::string_view label, std::string_view group, std::string_view command, bool origin_is_local) {
    bool listed = std::any_of(std::begin(kTable), std::end(kTable),
                              [&](const Permission& p) { return p.group == group && p.operation == command; });
    if (!listed || !origin_is_local) return false;
    return std::any_of(kLabelPatterns.begin(), kLabelPatterns.end(),
                       [&](std::string_view pattern) { return glob_match(pattern, label); });
}

bool opener_url_allowed(std::string_view url) {
    return std::any_of(kOpenerScope.begin(), kOpenerScope.end(), [&](std::string_view pattern) {
        // The scheme part (before the '*') is compared without case, as URL schemes are;
        // the rest of the URL is free.
        std::string_view prefix = pattern.substr(0, pattern.size() - 1);
        return starts_with_nocase(url, prefix);
    });
}

}  // namespace kelvane::context
