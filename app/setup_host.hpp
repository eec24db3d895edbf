#pragma once
// The setup programs' web view host, where the platform has one: on Windows the WebView2
// host, whose carried loader goes into the program's own user-data folder. A Windows
// without the runtime has told the user in a message box by the time the error comes back.
// Empty on the stand-in: the browser host shows the page there.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "context/app_context.hpp"
#include "setup/setup_common.hpp"
#include "shell/webview_host.hpp"

namespace kelvane::app {

std::expected<std::shared_ptr<shell::WebViewHost>, std::string> make_setup_view_host(
    const context::AppContext& ctx, setup::SetupMode mode, const std::filesystem::path& data_folder);

}  // namespace kelvane::app
