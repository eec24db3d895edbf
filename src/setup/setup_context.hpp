#pragma once
// The setup program's application context: its identity, the permission rules for its one
// window "main", the embedded page (index.html, app.js, style.css) and the default icon.
// The uninstaller build carries the same context under its own product name.
#include <span>
#include <string_view>

#include "context/app_context.hpp"
#include "context/assets.hpp"
#include "context/permissions.hpp"
#include "setup/setup_common.hpp"

namespace kelvane::setup {

inline constexpr std::string_view kSetupProductName = "Kelvane Setup";
inline constexpr std::string_view kUninstallProductName = "Kelvane Uninstall";
inline constexpr std::string_view kSetupPackageName = "kelvane-setup";
inline constexpr std::string_view kSetupIdentifier = "app.kelvane.setup";
inline constexpr std::string_view kSetupDescription = "Kelvane installer: an animated window around the NSIS installer";
inline constexpr std::string_view kSetupWindowLabel = "main";

std::string_view product_name(SetupMode mode);

// The built-in commands window "main" may call (101, in nine groups).
std::span<const context::Permission> setup_permission_table();

// True only for a listed command called from the window labelled exactly "main" on a page
// of the program's own origin.
bool setup_permission_allows(std::string_view label, std::string_view group, std::string_view command,
                             bool origin_is_local);

// The context around the setup page's asset table (which must outlive it). Loads the
// default window icon; a missing icon leaves none.
context::AppContext setup_context(const context::AssetTable& assets, SetupMode mode);

}  // namespace kelvane::setup

namespace kelvane::context {
// The setup page's files, generated at build time from setup/ui (with the shared look
// tables of the main web UI written into app.js).
const AssetTable& setup_asset_table();
}  // namespace kelvane::context
