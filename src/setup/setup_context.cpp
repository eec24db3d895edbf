#include "setup/setup_context.hpp"

#include <algorithm>

namespace kelvane::setup {
namespace {

constexpr context::Permission kTable[] = {
    // Application
    {"app", "name"},
    {"app", "version"},
    {"app", "identifier"},
    {"app", "bundle_type"},
    {"app", "shell_version"},
    {"app", "supports_multiple_windows"},
    {"app", "register_listener"},
    {"app", "remove_listener"},
    // Events
    {"event", "emit"},
    {"event", "emit_to"},
    {"event", "listen"},
    {"event", "unlisten"},
    // Images
    {"image", "from_bytes"},
    {"image", "from_path"},
    {"image", "new"},
    {"image", "rgba"},
    {"image", "size"},
    // Menus
    {"menu", "new"},
    {"menu", "create_default"},
    {"menu", "get"},
    {"menu", "items"},
    {"menu", "insert"},
    {"menu", "append"},
    {"menu", "prepend"},
    {"menu", "remove"},
    {"menu", "remove_at"},
    {"menu", "text"},
    {"menu", "set_text"},
    {"menu", "is_checked"},
    {"menu", "set_checked"},
    {"menu", "is_enabled"},
    {"menu", "set_enabled"},
    {"menu", "set_icon"},
    {"menu", "set_accelerator"},
    {"menu", "popup"},
    {"menu", "set_as_app_menu"},
    {"menu", "set_as_window_menu"},
    {"menu", "set_as_help_menu_for_macos"},
    {"menu", "set_as_windows_menu_for_macos"},
    // Paths
    {"path", "basename"},
    {"path", "dirname"},
    {"path", "extname"},
    {"path", "is_absolute"},
    {"path", "join"},
    {"path", "normalize"},
    {"path", "resolve"},
    {"path", "resolve_directory"},
    {"path", "resolve_external_binary"},
    // Resources
    {"resources", "close"},
    // Tray
    {"tray", "new"},
    {"tray", "get_by_id"},
    {"tray", "remove_by_id"},
    {"tray", "set_icon"},
    {"tray", "set_icon_as_template"},
    {"tray", "set_icon_with_as_template"},
    {"tray", "set_template_icon"},
    {"tray", "set_native_icon"},
    {"tray", "set_menu"},
    {"tray", "set_show_menu_on_left_click"},
    {"tray", "set_show_menu_on_right_click"},
    {"tray", "set_temp_dir_path"},
    {"tray", "set_title"},
    {"tray", "set_tooltip"},
    {"tray", "set_visible"},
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
    {"window", "is_always_on_top"},
    {"window", "title"},
    {"window", "theme"},
    {"window", "current_monitor"},
    {"window", "primary_monitor"},
    {"window", "monitor_from_point"},
    {"window", "available_monitors"},
    {"window", "cursor_position"},
    {"window", "activity_name"},
    {"window", "scene_identifier"},
    {"window", "internal_toggle_maximize"},
    // What the page does with its own window: show it when ready, its title bar buttons
    // and dragging by the title bar
    {"window", "show"},
    {"window", "minimize"},
    {"window", "close"},
    {"window", "start_dragging"},
};

}  // namespace

std::string_view product_name(SetupMode mode) {
    return mode == SetupMode::Uninstall ? kUninstallProductName : kSetupProductName;
}

std::span<const context::Permission> setup_permission_table() { return kTable; }

bool setup_permission_allows(std::string_view label, std::string_view group, std::string_view command,
                             bool origin_is_local) {
    if (!origin_is_local || label != kSetupWindowLabel) return false;
    return std::any_of(std::begin(kTable), std::end(kTable),
                       [&](const context::Permission& p) { return p.group == group && p.operation == command; });
}

context::AppContext setup_context(const context::AssetTable& assets, SetupMode mode) {
    context::AppContext ctx;
    ctx.product_name = product_name(mode);
    ctx.executable_name = kSetupPackageName;
    ctx.package_name = kSetupPackageName;
    ctx.version = kSetupVersion;
    ctx.version_numbers = context::parse_version(kSetupVersion).value_or(std::array<int, 3>{});
    ctx.identifier = kSetupIdentifier;
    ctx.description = kSetupDescription;
    // A plain page: the shell gives it its script interface; no policy, no development
    // server, no updater.
    ctx.shell.inject_global_script = true;
    ctx.shell.dev_url.clear();
    ctx.shell.dev_port = 0;
    ctx.updater = {};
    ctx.version_resource.product_name = ctx.product_name;
    ctx.version_resource.file_description = ctx.product_name;
    ctx.version_resource.file_version_text = kSetupVersion;
    ctx.version_resource.product_version_text = kSetupVersion;
    ctx.assets = &assets;
    ctx.default_window_icon = context::load_default_window_icon();
    ctx.permission_check = &setup_permission_allows;
    ctx.opener_scope = [](std::string_view) { return false; };
    return ctx;
}

}  // namespace kelvane::setup
