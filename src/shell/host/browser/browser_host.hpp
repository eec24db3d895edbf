#pragma once
// The browser host: shows every web view as a page served from one loopback HTTP and
// WebSocket server, so any Chromium (a person's, or Playwright's) can be the web view.
//
// - Every view gets a random token. Its page is opened as `/?view=<token>`; the host
//   answers that request with the page and a meta element naming the label, the token and
//   the page load. The page's bridge connection (`/bridge?view=<token>&page=<n>`) must
//   carry the token of the current page load, and the calling label is taken from it.
// - A page load starts when the browser requests the view's page and finishes when the
//   page's script reports over its bridge connection that it has loaded. A newer load of
//   the same view replaces the older one: its connection is closed and replies meant for
//   it are dropped.
// - The virtual screen (`/screen?key=<run key>`) draws the desktop the screen source
//   describes, with every view as a frame at its window's place.
// - Only 127.0.0.1 is bound, and every request must name 127.0.0.1:<port> as its Host;
//   WebSocket upgrades must also come from that origin. Anything else gets 403.
// - A few server threads take turns running the network, one at a time: the host's
//   callbacks and the screen source run on whichever leads, never two at once. Every
//   public operation may be called from any thread.
// - Test switch KELVANE_HOST_TEST_WITHHOLD: when this environment variable holds a path
//   prefix (end-to-end tests use "/assets/"), every app-protocol request whose path starts
//   with it is answered 404 without a lookup, so a page's code can be made unavailable
//   while its document is still served. Unset or empty: off. Read once, when the host is
//   made; the host says on stderr when it is on. Nothing in the product sets it.
// - Caching: a view's page is never stored (each load gets its own token). Every other
//   file carries a strong ETag (a conditional request gets 304) and is sent brotli-encoded
//   as stored when the client accepts br; files under /assets/ have hashed names and may be
//   kept for good.
// - A bridge frame is at most max_bridge_frame bytes; a larger one is refused on its header
//   and closes the connection (1009), which fails the page's pending requests. What the page
//   still sends of that frame is taken in and dropped (for ten seconds at most), so a page
//   that goes on sending it is not reset and reads the code. Large frames are read off the
//   server thread, so one page's frame never holds up the others' requests.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset.hpp"
#include "shell/host/browser/protocol.hpp"
#include "shell/webview_host.hpp"

namespace kelvane::shell::host {

inline constexpr std::uint16_t default_port = 47821;

// The largest bridge frame: far above any request of the UI (a whole settings record with
// its themes, a style sheet), far below what could exhaust memory.
inline constexpr std::size_t max_bridge_frame = 8 * 1024 * 1024;

// KELVANE_HOST_PORT when it holds a port number, otherwise default_port.
std::uint16_t configured_port();

// The test switch above: the prefix in KELVANE_HOST_TEST_WITHHOLD, or empty (off).
std::string test_withhold_prefix();

// What the virtual screen draws and what it feeds back. Every function may be called
// on the host's thread at any time; an empty function turns its part off.
struct ScreenSource {
    // JSON text describing the desktop (monitors, windows in z-order, tray, pointer).
    std::function<std::string()> describe;
    // The pointer moved over the screen, in physical desktop coordinates.
    std::function<void(int x, int y)> pointer_move;
    // Mouse buttons or modifier keys went down or up (the pointer has moved to `at` first).
    std::function<void(const ScreenInput& input)> input;
    // An item of a tray icon's menu was chosen.
    std::function<void(std::uint32_t icon_id, std::uint32_t item_id)> tray_invoke;
    // The user logs off or shuts down (the stand-in's session end).
    std::function<void()> end_session;
    // A player or a volume control of the desktop was worked: the frame's object.
    std::function<void(std::string_view json_text)> sound;
    // An entry of the shell menu on the screen was chosen (0: the menu was dismissed).
    std::function<void(std::uint32_t item_id)> menu_choose;
    // The open dialog on the screen was answered (nothing: cancelled).
    std::function<void(std::optional<std::string> path)> dialog_answer;
    // The consent prompt `id` on the screen was answered (yes: allowed).
    std::function<void(std::uint64_t id, bool yes)> consent_answer;
};

struct BrowserHostOptions {
    // Unset: configured_port(). 0: any free port (tests).
    std::optional<std::uint16_t> port;
    // The app protocol: request path (without the query) to file. Empty: every path 404.
    std::function<std::optional<shell::Asset>(std::string_view path)> lookup;
    // The same file in its stored brotli form (Asset::encoding "br"), served as it is to a
    // client that accepts br. Empty: every answer comes from `lookup`.
    std::function<std::optional<shell::Asset>(std::string_view path)> lookup_brotli;
    // "'sha256-...'" source expressions of the pages' inline scripts.
    std::vector<std::string> inline_script_hashes;
    // Puts the shell's script interface into every view's page as the global object
    // window.__KELVANE__ (invoke, listen, the current window, drag regions), for plain
    // pages that carry no client of their own. The script is the host's own, served from
    // the app origin, so the page policy stays as it is.
    bool global_script = false;
    ScreenSource screen;
};

class BrowserHost final : public WebViewHost {
public:
    explicit BrowserHost(BrowserHostOptions options);
    ~BrowserHost() override;  // stops the server
    BrowserHost(const BrowserHost&) = delete;
    BrowserHost& operator=(const BrowserHost&) = delete;

    // Binds 127.0.0.1 and starts the server threads. Once per host.
    std::expected<void, std::string> start();
    // Closes every connection and joins the server threads (one still running a request's
    // job is waited for). Safe to call twice.
    void stop();

    std::uint16_t port() const;
    std::string origin() const;      // "http://127.0.0.1:<port>"
    std::string screen_url() const;  // the virtual screen, with the run key
    const std::string& key() const;  // the per-run key (never logged)
    // Writes screen_url() into `file` (readable by the user only), for scripts/open-screen.
    std::expected<void, std::string> write_screen_address(const std::string& file) const;
    // The address that opens a view's page; empty for an unknown label.
    std::string view_url(const std::string& label) const;

    // The screen source changed: connected screens get a fresh description.
    void screen_changed();

    // WebViewHost
    void set_callbacks(Callbacks cb) override;
    void create_view(const ViewOptions& options, std::uintptr_t window_handle) override;
    void close_view(const std::string& label) override;
    void reload_view(const std::string& label) override;
    std::vector<std::string> view_labels() const override;
    bool start_on_reader(std::move_only_function<void()>& job) override;
    void reply(const std::string& label, std::uint64_t page_id, std::uint64_t request_id, Reply reply) override;
    void emit(const std::string& label, const std::string& event, const std::string& payload_json) override;

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace kelvane::shell::host
