#pragma once
// The application context: everything the shell is configured with, compiled in and made
// once per process by make_app_context. No configuration file ships beside the program.
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "context/assets.hpp"
#include "context/icon.hpp"
#include "context/permissions.hpp"

namespace kelvane::context {

// ---- Identity (also the package information and the version resource) ----
inline constexpr std::string_view kProductName = "Kelvane";
inline constexpr std::string_view kExecutableName = "Kelvane";  // installed as Kelvane.exe
inline constexpr std::string_view kPackageName = "corvalt";     // the build target's name
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kIdentifier = "app.kelvane";
inline constexpr std::string_view kDescription = "Desktop customization: bar, widgets, icon folders";

// The updater's public key: base64 of a minisign public-key file (comment line, key line).
// The installer of every update must carry a minisign signature made by its secret half.
inline constexpr std::string_view kUpdaterPubkey =
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgNkI3NzYzNUYyNjAyNzM4NgpSV1NHY3dJbVgyTjNhMEhT"
    "RXlpZDlnWHYydFZraS9DWTJFcUxJWXVZOVlIZnpETm56N0ljcWVnbgo=";
inline constexpr std::string_view kInstallMode = "passive";

// A development build loads the web UI from this server instead of the asset table.
inline constexpr std::string_view kDevServerUrl = "http://localhost:1420";

struct VersionResource {
    std::array<std::uint16_t, 4> file_version{0, 1, 0, 0};
    std::array<std::uint16_t, 4> product_version{0, 1, 0, 0};
    std::uint32_t file_type = 0x00000001;        // VFT_APP
    std::uint32_t file_os = 0x00040004;          // VOS_NT_WINDOWS32
    std::string_view string_table = "000004b0";  // neutral language, Unicode
    std::string_view product_name = kProductName;
    std::string_view file_description = kProductName;
    std::string_view file_version_text = kVersion;
    std::string_view product_version_text = kVersion;
};

struct ShellConfig {
    std::optional<std::string> content_security_policy;  // none configured
    bool isolation = false;                              // pages talk to the request bridge directly
    bool inject_global_script = false;                   // the web UI carries its own client helpers
    std::vector<std::string> local_file_scope;           // empty: pages cannot load files from disk
    std::string dev_url = std::string(kDevServerUrl);
    std::uint16_t dev_port = 1420;
    // No windows and no tray icon are declared here: the program creates them in code.
};

struct UpdaterConfig {
    std::string pubkey;                // see kUpdaterPubkey
    std::string windows_install_mode;  // "passive"
    // No endpoints: every check names the manifest URL itself.
};

struct AppContext {
    std::string_view product_name = kProductName;
    std::string_view executable_name = kExecutableName;
    std::string_view package_name = kPackageName;
    std::string_view version = kVersion;
    std::array<int, 3> version_numbers{};  // the version text, parsed
    std::string_view identifier = kIdentifier;
    std::string_view description = kDescription;

    ShellConfig shell;
    UpdaterConfig updater;
    VersionResource version_resource;

    const AssetTable* assets = nullptr;            // served by the app protocol
    std::optional<RgbaImage> default_window_icon;  // for windows and the tray

    PermissionCheck permission_check;  // permission_allows
    UrlScopeCheck opener_scope;        // opener_url_allowed
};

// Makes the context around an asset table (compiled_asset_table() in the program; the
// table must outlive the context). Loads the default window icon; cannot fail otherwise.
AppContext make_app_context(const AssetTable& assets);

// "MAJOR.MINOR.PATCH" to its three numbers, or nothing.
std::optional<std::array<int, 3>> parse_version(std::string_view text);

namespace detail {
// Test-only: the updater key that make_app_context puts into contexts made from now on;
// nullopt restores the built-in key. Lets tests verify updates signed with a throwaway pair.
// Code only: no file, variable or argument of the running program can reach it.
void set_updater_pubkey_for_tests(std::optional<std::string> base64_pubkey);
}  // namespace detail

}  // namespace kelvane::context
