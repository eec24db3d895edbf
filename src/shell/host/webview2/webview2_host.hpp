#pragma once
// The web view host of the Windows program: every labelled window gets a WebView2
// controller over its client area.
//
// - One environment per program, made with the first view's user-data folder and browser
//   arguments (webview2_protocol.hpp); every view shares its one renderer.
// - The app's pages come from the asset table through WebResourceRequested under the app
//   origin; no port is opened.
// - A request's label is the label of the controller whose page sent it; messages from any
//   other origin are dropped. Replies and events go out with PostWebMessageAsJson.
// - NavigationStarting and NavigationCompleted are the page loads; each start makes a new
//   page id, and replies meant for an older one are dropped.
// - Every COM call runs on the thread that made the first view (the main thread); work
//   asked from other threads is posted to a message-only window there, so nothing wakes
//   while nothing happens.
// - The loader (WebView2Loader.dll) is loaded at run time from the program's own folder.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "shell/host/webview2/webview2_protocol.hpp"
#include "shell/webview_host.hpp"

namespace kelvane::shell::host::webview2 {

struct WebView2HostOptions {
    AssetLookup lookup;                             // the app files, uncompressed
    std::vector<std::string> inline_script_hashes;  // for the pages' policy
    std::string local_app_data;                     // the user's local application-data folder
    std::string identifier;                         // names the user-data folder in it
};

// The host when the loader is beside the program and a runtime is installed; otherwise the
// reason, for the one line the program logs before it keeps the browser host.
std::expected<std::shared_ptr<WebViewHost>, std::string> make_webview2_host(WebView2HostOptions options);

}  // namespace kelvane::shell::host::webview2
