#pragma once
// The wire forms of the browser host, kept apart from the network code so they can be
// tested without sockets.
//
// Page -> host, text frames:
//   {"id": N, "cmd": "name", "args": {...}}   a request (args may be left out: {})
//   {"loaded": true}                           the page's script has finished loading
//   {"listening": ["name", ...]}               every event name the page listens for now;
//                                              until the first, the page gets every event
// Page -> host, binary frames (a request whose body is raw bytes):
//   u32 little-endian length L | L bytes of {"id": N, "cmd": "name"} | the body bytes
// Host -> page, text frames:
//   {"id": N, "ok": <json>}                    a JSON reply
//   {"id": N, "err": "text"}                   an error reply
//   {"event": "name", "payload": <json>}       an event
//   {"reload": true}                           reload the page
// Host -> page, binary frames (a bytes reply): u32 LE length L | {"id": N} | the bytes
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvane::shell::host {

using Bytes = std::vector<std::uint8_t>;

struct PageRequest {
    std::uint64_t id = 0;
    std::string command;
    std::variant<std::string, Bytes> body;  // JSON text of the arguments, or raw bytes
    // The arguments as read from the frame, the same value as the text (text body only).
    std::shared_ptr<nlohmann::json> args;
};
struct PageLoaded {};
// The whole set of event names the page has listeners for; events of other names need not
// be sent to it (its transport would drop them).
struct PageListening {
    std::vector<std::string> events;
};
// A frame that cannot be a request. When it carried a usable id the page still waits
// for an answer, so the host replies the reason as an error.
struct PageMalformed {
    std::string reason;
    std::optional<std::uint64_t> id;
};
using PageFrame = std::variant<PageRequest, PageLoaded, PageListening, PageMalformed>;

PageFrame parse_page_text(std::string_view frame);
PageFrame parse_page_binary(std::span<const std::uint8_t> frame);

std::string reply_json_frame(std::uint64_t id, std::string_view json_text);
std::string reply_error_frame(std::uint64_t id, std::string_view text);
std::string reply_bytes_frame(std::uint64_t id, std::span<const std::uint8_t> bytes);  // binary
std::string event_frame(std::string_view event, std::string_view payload_json);
std::string reload_frame();

// Virtual screen -> host, text frames:
//   {"pointer": [x, y]}     the pointer moved (physical desktop coordinates)
//   {"tray": {"icon": n, "item": m}}   a tray menu item was chosen
//   {"session": "end"}      the user logs off or shuts down
//   {"sound": {...}}        the user works a player or a volume control of the desktop
//                           (the object is handed on as it came)
//   {"input": {"at": [x, y], "left": b, "right": b, "middle": b, "shift": b, "ctrl": b, "alt": b}}
//                           the buttons and modifier keys held now (a missing one is up),
//                           pressed or released with the pointer at "at" (optional)
//   {"menu": {"item": n}}   an entry of the tracked shell menu was chosen (0: dismissed)
//   {"dialog": {"path": "..."}} or {"dialog": {"path": null}}   the open dialog's answer
//   {"consent": {"id": n, "yes": b}}   the user's answer to the consent prompt n
struct ScreenPointer {
    int x = 0, y = 0;
};
struct ScreenInput {
    std::optional<ScreenPointer> at;
    bool left = false, right = false, middle = false;
    bool shift = false, ctrl = false, alt = false;
};
struct ScreenTray {
    std::uint32_t icon = 0, item = 0;
};
struct ScreenSessionEnd {};
struct ScreenSound {
    std::string json_text;  // an object
};
struct ScreenMenu {
    std::uint32_t item = 0;
};
struct ScreenDialog {
    std::optional<std::string> path;
};
struct ScreenConsent {
    std::uint64_t id = 0;
    bool yes = false;
};
// Files dragged from a file window of the screen over a view: the view gets its web view's
// drag-and-drop event, {"type", "paths" (enter, drop), "position" (physical pixels of the view)}.
struct ScreenFileDrag {
    std::string label;
    std::string payload_json;
};
struct ScreenIgnored {};
using ScreenFrame = std::variant<ScreenPointer, ScreenTray, ScreenSessionEnd, ScreenInput, ScreenMenu, ScreenDialog,
                                 ScreenConsent, ScreenSound, ScreenFileDrag, ScreenIgnored>;
ScreenFrame parse_screen_frame(std::string_view frame);

// Host -> virtual screen:
//   {"state": {"desktop": <description>, "views": [{"handle", "label", "url", "transparent"}]}}
//   {"reload": "label"}     reload that view's frame
struct ScreenView {
    std::string label;
    std::uintptr_t handle = 0;
    std::string url;
    bool transparent = false;
};
std::string screen_state_frame(std::string_view desktop_json, std::span<const ScreenView> views);
std::string screen_reload_frame(std::string_view label);

// A JSON string literal for any text; ill-formed UTF-8 becomes U+FFFD.
std::string json_quote(std::string_view text);

// True when an Accept-Encoding value accepts brotli ("br" listed without q=0).
bool accepts_brotli(std::string_view accept_encoding);
// The same for gzip ("gzip" or "x-gzip").
bool accepts_gzip(std::string_view accept_encoding);
// `content` as one gzip member; empty if zlib fails.
std::string gzip(std::string_view content);
// True when an If-None-Match value names `etag` (or is "*"); weak forms match too.
bool etag_matches(std::string_view if_none_match, std::string_view etag);
// Cache-Control of an app file that is not a view's page: names under /assets/ carry
// their content hash, so they never change; anything else is checked each time.
std::string_view asset_cache_control(std::string_view path);

// Request target split at the first '?'.
struct Target {
    std::string_view path;
    std::string_view query;
};
Target split_target(std::string_view target);
// The percent-decoded value of one query parameter (first occurrence), if present.
std::optional<std::string> query_param(std::string_view query, std::string_view name);

// The only Host and Origin the host answers: the loopback address and its own port.
// Anything else is a foreign page or a rebound DNS name.
bool host_header_ok(std::string_view host, std::uint16_t port);
bool origin_header_ok(std::string_view origin, std::uint16_t port);

bool constant_time_equal(std::string_view a, std::string_view b);

// The content-security policy of the app's pages: scripts only from the app origin and
// the listed inline scripts ("'sha256-...'" source expressions).
std::string app_content_security_policy(std::span<const std::string> inline_script_hashes);
// The virtual screen's own policy.
std::string screen_content_security_policy();
// Every view page gets the view-scale script (screen/view-scale.js) first, inline: no fetch
// stands before the page's own scripts. The pages' policy admits it by its hash.
const std::string& view_scale_script_element();

// Puts the bridge's meta element (label, token, page load) right after <head>, or at the
// start of the document when it has no head element. `after_meta` (markup of the host's
// own, such as the script element of the global script interface) follows the meta element.
std::string inject_view_meta(std::string_view html, std::string_view label, std::string_view token,
                             std::uint64_t page_id, std::string_view after_meta = {});

// Puts a screen state frame (screen_state_frame) into the virtual screen's page as the meta
// element "kelvane-screen-state", so the page can lay out the views' frames before its
// WebSocket is open.
std::string inject_screen_state(std::string_view html, std::string_view state_frame);

// Where the host serves its global script interface, and the element that loads it.
inline constexpr std::string_view kGlobalScriptPath = "/__kelvane/global.js";
inline constexpr std::string_view kGlobalScriptElement = "<script src=\"/__kelvane/global.js\"></script>";

// Path of a view's page on the app origin: "index.html" opens the root "/".
std::string page_path(std::string_view page);

// Hex text of `n` random bytes from the system's generator.
std::string random_token(std::size_t n = 32);

}  // namespace kelvane::shell::host
