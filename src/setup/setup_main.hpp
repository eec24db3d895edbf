#pragma once
// Start-up of the setup program: its context, the shell, and the one window "main".
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "setup/setup_common.hpp"
#include "shell/handle.hpp"
#include "shell/webview_host.hpp"
#include "shell/window.hpp"

namespace kelvane::setup {

inline constexpr int kSetupWindowWidth = 1000;
inline constexpr int kSetupWindowHeight = 640;
inline constexpr shell::Rgba kSetupBackground{8, 8, 12, 255};
inline constexpr std::string_view kSetupWindowTitle = "Установка Kelvane";
inline constexpr std::string_view kUninstallWindowTitle = "Удаление Kelvane";
inline constexpr int kIconResource = 32512;

struct SetupMainOptions {
    std::vector<std::string> args;                // the program path first
    const context::AssetTable* assets = nullptr;  // the embedded page
    SetupMode mode = SetupMode::Install;
    // The web-view host of this build, made once the context exists; empty: none. An
    // error (no host can show the page) is fatal.
    std::function<std::expected<std::shared_ptr<shell::WebViewHost>, std::string>(const context::AppContext&)>
        make_host;
    // Starts serving the host, before the window opens; an error is fatal.
    std::function<std::expected<void, std::string>()> start_host;
};

// The web view's user-data folder: kelvane-setup-webview in the user's temporary folder
// (kelvane-uninstall-webview for the uninstaller).
std::filesystem::path webview_data_folder(SetupMode mode = SetupMode::Install);

// The window "main" as the setup hook builds it (titled for the mode).
shell::WindowBuilder setup_window(const std::filesystem::path& user_data_folder, SetupMode mode = SetupMode::Install);

// The size of the window's big icon: twice the standard icon width, which counts as at
// least 32.
int big_icon_size(int icon_metric);

// The setup hook: opens the hidden window "main" and gives it its big icon.
std::expected<void, std::string> open_setup_window(const shell::ShellHandle& app,
                                                   const std::filesystem::path& user_data_folder);
// The uninstaller's hook: the same window titled for removal, keeping the context's icon.
std::expected<void, std::string> open_uninstall_window(const shell::ShellHandle& app,
                                                       const std::filesystem::path& user_data_folder);

// Runs the program; ends the process when the application ends (the window closed).
[[noreturn]] void setup_main(SetupMainOptions options);

}  // namespace kelvane::setup
