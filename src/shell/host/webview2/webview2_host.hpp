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
// - The loader (WebView2Loader.dll) is loaded at run time: from the program's own folder
//   when one is there, else the copy the program carries, written into its loader folder
//   first, so a program is one file.
// - A view whose controller cannot be made keeps its window hidden: a window without its
//   page paints nothing, and some of them cover a whole monitor.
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
    // Where the carried loader is written when none is beside the program: the program's
    // own user-data folder, so it goes with that folder.
    std::string loader_folder;
    // Whether a loader beside the program is taken before the carried one. Off for a program
    // that runs from wherever it was downloaded: a DLL of that name another download left in
    // the same folder would run as its code.
    bool loader_beside = true;
    bool global_script = false;  // the pages get window.__KELVANE__ (global_script())
};

struct HostUnavailable {
    bool no_runtime = false;  // the loader ran and found no runtime installed
    std::string reason;       // for the one [webview] line
};

// The host when a loader is had and a runtime is installed; otherwise why not.
std::expected<std::shared_ptr<WebViewHost>, HostUnavailable> make_webview2_host(WebView2HostOptions options);

// Tells the user that the runtime is missing and where it is had, in a message box owned by
// no window; returns when the user closes it.
void show_runtime_missing(std::string_view title, std::string_view text);

}  // namespace kelvane::shell::host::webview2
