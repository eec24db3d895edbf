#pragma once
// What the web view host decides without a web view: the environment it makes, where a
// controller sits in its window, which app file a resource request asks for, and the
// messages between a page and the host. Kept apart from the COM code so that every rule is
// tested on any machine.
//
// Page -> host (chrome.webview.postMessage of a JSON text):
//   {"id": N, "cmd": "name", "args": {...}}   a request (args may be left out: {})
//   {"id": N, "cmd": "name", "bytes": "b64"}  a request whose body is raw bytes (base64)
//   {"loaded": true}                           the page's script has finished loading
//   {"listening": ["name", ...]}               every event name the page listens for now;
//                                              until the first, the page gets every event
// Host -> page (PostWebMessageAsJson):
//   {"id": N, "ok": <json>}                    a JSON reply
//   {"id": N, "err": "text"}                   an error reply
//   {"id": N, "bytes": "b64"}                  a bytes reply (an ArrayBuffer in the page)
//   {"event": "name", "payload": <json>}       an event
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset.hpp"
#include "shell/host/browser/protocol.hpp"
#include "shell/webview_host.hpp"

namespace kelvane::shell::host::webview2 {

// The one origin of the app's pages, the same for every window and every run (local
// storage is bound to it). ".localhost" never leaves the machine, should a request ever
// get past the host's handler.
inline constexpr std::string_view kAppOrigin = "https://app.kelvane.localhost";

// The resource filter that routes every request of the app origin to the host.
std::string app_request_filter();
// The address a view opens: its app page on the app origin ("index.html" is the root "/").
std::string view_url(std::string_view page);
// The path of a request for an app file (without query and fragment), or nothing when the
// address is not on the app origin.
std::optional<std::string> app_request_path(std::string_view uri);
// The app file a request of the app origin asks for, by the lookup rule of the asset table
// (`lookup` takes the request path); nothing for an address elsewhere.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;
std::optional<Asset> app_resource(std::string_view uri, const AssetLookup& lookup);
// The response headers of an app file, as the browser host sends them.
std::string app_response_headers(std::string_view content_type, std::string_view content_security_policy);

// Every view shares one renderer process: one origin, one process per site.
inline constexpr std::string_view kSharedRendererArgument = "--process-per-site";

struct EnvironmentOptions {
    std::string user_data_folder;   // empty: the runtime's default
    std::string browser_arguments;  // one text, arguments separated by spaces
};
// The program's one environment, made for the first view: its own user-data folder, else
// `<local app data>\<identifier>`; its browser arguments and the shared renderer's.
EnvironmentOptions environment_options(const ViewOptions& first, std::string_view local_app_data,
                                       std::string_view identifier);
// The browser arguments of a later view that the environment was not made with (it can
// only have one set): empty when it has them all.
std::vector<std::string> arguments_missing(const EnvironmentOptions& env, const ViewOptions& view);

// The colour a controller shows until the page paints, or nothing for the runtime's default
// (white). The runtime takes only fully opaque or fully transparent colours: any alpha
// below 255 counts as transparent, as does a transparent window without a colour.
struct Background {
    std::uint8_t a = 0, r = 0, g = 0, b = 0;
};
std::optional<Background> default_background(const ViewOptions& view);

// Where the controller sits: the whole client area of its window (in physical pixels, the
// process being per-monitor aware), drawn at the window's scale.
struct ClientRect {
    long left = 0, top = 0, right = 0, bottom = 0;
};
struct Layout {
    ClientRect bounds;
    double rasterization_scale = 1.0;
};
Layout view_layout(ClientRect client, unsigned dpi);

// The script the host runs in every document of a view before the page's own: it tells the
// page its label (window.__kelvaneWebView), which the page only shows and names windows by;
// the host never takes a label from a page.
std::string view_script(std::string_view label);

// The shell's script interface for plain pages (window.__KELVANE__: core.invoke,
// event.listen, window.getCurrentWindow() with its operations, and the drag regions), over
// chrome.webview and the messages above; the host runs it after view_script when the
// program asks for it. The browser host's global.js offers the same over its WebSocket.
// Compiled in from global.js beside this file.
std::string_view global_script();

// A page's message; a bytes request carries its decoded body.
PageFrame parse_page_message(std::string_view text);
std::string reply_message(std::uint64_t id, const Reply& reply);
std::string event_message(std::string_view event, std::string_view payload_json);

// Files dragged from another program over a view: the payload of its "webview:drag-drop"
// event, as the browser host sends it: {"type", "paths" (enter and drop), "position" (the
// view's physical pixels; not on leave)}.
enum class DragKind { Enter, Over, Drop, Leave };
struct DragPoint {
    long x = 0, y = 0;
};
inline constexpr std::string_view kDragDropEvent = "webview:drag-drop";
std::string drag_drop_payload(DragKind kind, const std::vector<std::string>& paths, DragPoint at);

// What the host does when one of the runtime's processes fails.
enum class FailureAction {
    Reload,      // the page's renderer is gone or hung: load the page again
    NewView,     // the browser process is gone, and every view with it: make the view again
    RuntimeOwn,  // a helper process (GPU, utility, ...): the runtime makes it again itself
};
// `kind` is the runtime's COREWEBVIEW2_PROCESS_FAILED_KIND.
FailureAction failure_action(int kind);

// What a program says when the runtime is missing: that it is needed, the address of its
// download page (as text: the user copies it) and what this program did instead.
inline constexpr std::string_view kRuntimeDownloadPage = "https://developer.microsoft.com/microsoft-edge/webview2/";
enum class RuntimeMissingProgram { Main, Setup, Uninstaller };
std::string runtime_missing_text(RuntimeMissingProgram program);

std::string base64_encode(std::span<const std::uint8_t> bytes);
std::optional<Bytes> base64_decode(std::string_view text);

}  // namespace kelvane::shell::host::webview2
