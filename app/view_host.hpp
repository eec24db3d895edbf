#pragma once
// The web view host of the platform, where it has one of its own: on Windows the WebView2
// host when its loader and a runtime are there. Empty where there is none (the stand-in, or
// a Windows without the runtime, which the host function has said in one line): the
// browser host then shows the views.
#include <memory>

#include "context/app_context.hpp"
#include "shell/webview_host.hpp"

namespace kelvane::app {

std::shared_ptr<shell::WebViewHost> make_platform_view_host(const context::AppContext& ctx);

// When the host above found no runtime: tells the user so in a message box that does not
// hold the program up. Called in the copy that runs only (not in one that hands over to a
// running copy, nor with --quit).
void tell_about_missing_view_runtime();

}  // namespace kelvane::app
