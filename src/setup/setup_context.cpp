#include "setup/setup_context.hpp"

#include "context/permission_rows.hpp"

namespace kelvane::setup {
namespace {

// Beyond the shell's default rows, what the page does with its own window: show it when
// ready, its title bar buttons and dragging by the title bar.
constexpr context::Permission kOwnRows[] = {
    {"window", "show"},
    {"window", "minimize"},
    {"window", "close"},
    {"window", "start_dragging"},
};
constexpr auto kTable = context::with_shell_defaults(kOwnRows);

}  // namespace

std::string_view product_name(SetupMode mode) {
    return mode == SetupMode::Uninstall ? kUninstallProductName : kSetupProductName;
}

std::span<const context::Permission> setup_permission_table() { return kTable; }

bool setup_permission_allows(std::string_view label, std::string_view group, std::string_view command,
                             bool origin_is_local) {
    return origin_is_local && label == kSetupWindowLabel && context::permission_listed(kTable, group, command);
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
