// The network side of the browser host. Boost.Beast and Asio stay in this file.
#include "shell/host/browser/browser_host.hpp"

#include <array>
#include <atomic>
#include <condition_variable>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#if defined(__linux__)
#include <fcntl.h>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>
#endif

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>

#include "base/diag.hpp"
#include "shell/host/browser/protocol.hpp"
#include "shell/host/browser/screen_files.hpp"

namespace kelvane::shell::host {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

// Threads that take turns running the network, one at a time, so the network work never
// runs on two at once. A job the leader is asked to run for a request it read
// (start_on_reader) runs on the leader itself, at once: no other thread has to wake up
// for it. Meanwhile a second thread watches the clock; when the job is still running after
// watch_after, that thread takes the network over, so a slow job holds up the other pages'
// frames only that long. The third is spare, to become the next watcher.
constexpr std::size_t network_threads = 3;
constexpr auto watch_after = std::chrono::milliseconds(1);

// Frames up to this size are read on the server thread; larger ones on a reader thread of
// their own, so one page's large frame does not hold up every other page's requests.
constexpr std::size_t inline_frame = 256 * 1024;
// A connection's read buffer that grew past this is given back after the frame. A view's
// connection lives as long as the view: each one that once read a large frame would hold its
// buffer for good. Larger buffers are mappings of their own, so giving one back is cheap.
constexpr std::size_t kept_buffer = inline_frame;
constexpr auto http_idle = std::chrono::seconds(30);

// Close codes the page's transport understands.
constexpr std::uint16_t close_view_closed = 4000;
constexpr std::uint16_t close_replaced = 4001;

struct Outgoing {
    std::shared_ptr<const std::string> data;
    bool binary = false;
    bool close = false;
    std::uint16_t close_code = 1000;
    bool state = false;  // a screen state: a newer one replaces a queued one
};

// A bridge connection's stream: the TCP stream with a teardown of its own. Once the host has
// sent its close frame it still takes in (and drops) what the page sends, a chunk per read,
// until the page closes or the grace ends: a page in the middle of a large frame (one past
// the bound, refused at its header) finishes it before it reads the close frame, and a
// socket closed under unread data would reset the connection, so the page would see an
// abnormal end instead of the close code.
constexpr auto teardown_grace = std::chrono::seconds(10);

class BridgeStream : public beast::tcp_stream {
public:
    explicit BridgeStream(beast::tcp_stream&& s) : beast::tcp_stream(std::move(s)) {}
};

// Drops what arrives, a chunk per read, until the page's end or the grace's; then closes.
struct DrainOp {
    BridgeStream& s;
    std::unique_ptr<std::array<char, 16 * 1024>> buf = std::make_unique<std::array<char, 16 * 1024>>();
    bool started = false;
    template <class Self>
    void operator()(Self& self, beast::error_code ec = {}, std::size_t = 0) {
        if (!started) {
            started = true;
            beast::error_code ignored;
            s.socket().shutdown(tcp::socket::shutdown_send, ignored);
            s.expires_after(teardown_grace);
        } else if (ec) {
            // The page closed (or the grace ended): nothing unread is left to reset it.
            beast::error_code ignored;
            s.socket().close(ignored);
            self.complete(ec == net::error::eof ? beast::error_code{} : ec);
            return;
        }
        s.async_read_some(net::buffer(*buf), std::move(self));
    }
};

template <class Handler>
void async_teardown(beast::role_type, BridgeStream& stream, Handler&& handler) {
    net::async_compose<Handler, void(beast::error_code)>(DrainOp{stream}, handler, stream);
}

// A frame written straight from the thread that produced it is at most this long: far
// below any socket's send buffer, so an empty send queue takes it whole in one call.
constexpr std::size_t direct_frame_max = 4096;

// One WebSocket connection. The stream is used on the server thread only; send() and
// close() may be called from any thread.
//
// A small frame sent while nothing else is queued or being written for the connection goes
// out at once from the sending thread (a reply from a task thread or the main loop), as one
// whole WebSocket frame written to the socket, instead of waiting for the server thread to
// wake up. Everything else, and anything sent while that is under way, goes through the
// queue on the server thread, in order.
class WsSession : public std::enable_shared_from_this<WsSession> {
public:
    explicit WsSession(websocket::stream<BridgeStream> ws) : ws_(std::move(ws)) {
#if defined(__linux__)
        // A descriptor of our own: if the stream closes its socket meanwhile, a direct write
        // fails on the shut-down socket instead of reaching whatever reuses the number.
        direct_fd_ = ::fcntl(beast::get_lowest_layer(ws_).socket().native_handle(), F_DUPFD_CLOEXEC, 0);
#endif
    }
    ~WsSession() {
#if defined(__linux__)
        if (direct_fd_ >= 0) ::close(direct_fd_);
#endif
    }
    WsSession(const WsSession&) = delete;
    WsSession& operator=(const WsSession&) = delete;

    websocket::stream<BridgeStream>& ws() { return ws_; }

    // Frames sent before the handshake has completed wait for it.
    void accepted() {
        std::unique_lock lock(mu_);
        accepted_ = true;
        auto held = std::move(held_);
        held_.clear();
        for (auto& out : held) enqueue_locked(lock, std::move(out));
    }

    void send(Outgoing out) {
        if (write_direct(out)) return;
        {
            std::lock_guard lock(mu_);
            ++posted_;
        }
        net::dispatch(ws_.get_executor(), [self = shared_from_this(), out = std::move(out)]() mutable {
            std::unique_lock lock(self->mu_);
            --self->posted_;
            self->enqueue_locked(lock, std::move(out));
        });
    }
    void send_text(std::string text) { send(Outgoing{std::make_shared<const std::string>(std::move(text))}); }
    void close(std::uint16_t code) {
        Outgoing out;
        out.close = true;
        out.close_code = code;
        send(std::move(out));
    }

private:
    // The frame as one write to the socket, when the connection is quiet; false leaves it
    // to the queue.
    bool write_direct(const Outgoing& out) {
#if defined(__linux__)
        if (direct_fd_ < 0 || out.close || out.state || out.data->size() > direct_frame_max) return false;
        std::lock_guard lock(mu_);
        if (!accepted_ || closing_ || writing_ || posted_ != 0 || !queue_.empty()) return false;
        int unsent = 0;
        if (::ioctl(direct_fd_, SIOCOUTQ, &unsent) != 0 || unsent != 0) return false;
        // An unmasked server frame: FIN and the opcode, then the length.
        const std::size_t n = out.data->size();
        unsigned char head[4];
        std::size_t head_len = 2;
        head[0] = static_cast<unsigned char>(0x80 | (out.binary ? 0x2 : 0x1));
        if (n < 126) {
            head[1] = static_cast<unsigned char>(n);
        } else {
            head[1] = 126;
            head[2] = static_cast<unsigned char>(n >> 8);
            head[3] = static_cast<unsigned char>(n & 0xff);
            head_len = 4;
        }
        iovec parts[2] = {{head, head_len}, { const_cast<char*>(out.data->data()), n }};
        msghdr msg{};
        msg.msg_iov = parts;
        msg.msg_iovlen = 2;
        const ssize_t sent = ::sendmsg(direct_fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent <= 0) return false;  // nothing went out: the queue's write reports the error
        const std::size_t whole = head_len + n;
        if (static_cast<std::size_t>(sent) == whole) return true;
        // Part of the frame is out: its rest goes first, before anything queued meanwhile.
        std::string rest;
        rest.reserve(whole - static_cast<std::size_t>(sent));
        for (std::size_t i = static_cast<std::size_t>(sent); i < whole; ++i)
            rest.push_back(i < head_len ? static_cast<char>(head[i]) : (*out.data)[i - head_len]);
        writing_ = true;
        net::post(ws_.get_executor(),
                  [self = shared_from_this(), rest = std::make_shared<std::string>(std::move(rest))] {
                      net::async_write(beast::get_lowest_layer(self->ws_), net::buffer(*rest),
                                       [self, rest](beast::error_code ec, std::size_t) {
                                           std::unique_lock relock(self->mu_);
                                           self->writing_ = false;
                                           self->written_locked(relock, ec, false);
                                       });
                  });
        return true;
#else
        (void)out;
        return false;
#endif
    }

    void enqueue_locked(std::unique_lock<std::mutex>& lock, Outgoing out) {
        if (closing_) return;
        if (!accepted_) {
            held_.push_back(std::move(out));
            return;
        }
        if (out.close) closing_ = true;
        if (out.state) {
            // The frame at the front may be on the wire already; later ones may be replaced.
            for (std::size_t i = writing_ ? 1 : 0; i < queue_.size(); ++i) {
                if (queue_[i].state) {
                    queue_[i] = std::move(out);
                    return;
                }
            }
        }
        queue_.push_back(std::move(out));
        if (!writing_) write_next_locked(lock);
    }

    // Starts writing the front frame. Server thread, lock held (released while the write is
    // started; its end cannot run before this returns).
    void write_next_locked(std::unique_lock<std::mutex>& lock) {
        if (queue_.empty()) {
            writing_ = false;
            return;
        }
        writing_ = true;
        // Other threads only append meanwhile, which leaves the front where it is.
        Outgoing& front = queue_.front();
        lock.unlock();
        auto done = [self = shared_from_this()](beast::error_code ec, std::size_t = 0) {
            std::unique_lock relock(self->mu_);
            self->written_locked(relock, ec, true);
        };
        if (front.close) {
            ws_.async_close(websocket::close_reason(front.close_code), std::move(done));
        } else {
            ws_.binary(front.binary);
            ws_.async_write(net::buffer(*front.data), std::move(done));
        }
        lock.lock();
    }

    // A write ended (the queue's front, or the rest of a direct frame). Server thread.
    void written_locked(std::unique_lock<std::mutex>& lock, beast::error_code ec, bool front_done) {
        if (front_done && !queue_.empty()) queue_.pop_front();
        if (ec) {
            queue_.clear();
            writing_ = false;
            closing_ = true;
            beast::error_code ignored;
            beast::get_lowest_layer(ws_).socket().close(ignored);
            return;
        }
        write_next_locked(lock);
    }

    websocket::stream<BridgeStream> ws_;
    int direct_fd_ = -1;
    std::mutex mu_;  // guards what follows
    std::deque<Outgoing> queue_;
    std::vector<Outgoing> held_;
    std::size_t posted_ = 0;  // sends on their way to the queue; a direct write must not pass them
    bool accepted_ = false;
    bool writing_ = false;
    bool closing_ = false;
};

struct ViewEntry {
    std::string label;
    std::string token;
    std::string url_path;  // page path on the origin
    std::uintptr_t handle = 0;
    bool transparent = false;
    std::uint64_t page_id = 0;  // current page load; 0 before the first
    bool finished = false;
    std::shared_ptr<WsSession> conn;  // the current page load's bridge connection
    // The event names that connection's page listens for, once it has said; until then
    // it gets every event.
    std::optional<std::set<std::string, std::less<>>> listening;

    bool wants(std::string_view event) const { return !listening || listening->contains(event); }
};

using Response = http::response<http::string_body>;

Response plain(const http::request<http::string_body>& req, http::status status, std::string text) {
    Response res{status, req.version()};
    res.set(http::field::content_type, "text/plain; charset=utf-8");
    res.set(http::field::cache_control, "no-store");
    res.keep_alive(req.keep_alive());
    res.body() = std::move(text);
    res.prepare_payload();
    return res;
}

std::string_view sv(beast::string_view s) { return {s.data(), s.size()}; }

// After a large frame the allocator keeps the freed pages; hand them back so the
// program's memory returns to where it was.
void release_freed_memory() {
#if defined(__GLIBC__)
    ::malloc_trim(0);
#endif
}

}  // namespace

std::uint16_t configured_port() {
    const char* env = std::getenv("KELVANE_HOST_PORT");
    if (!env || !*env) return default_port;
    std::string_view text(env);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size() || value == 0 || value > 65535) {
        base::diag("host", "KELVANE_HOST_PORT is not a port number; using " + std::to_string(default_port));
        return default_port;
    }
    return static_cast<std::uint16_t>(value);
}

std::string test_withhold_prefix() {
    const char* env = std::getenv("KELVANE_HOST_TEST_WITHHOLD");
    return env ? std::string(env) : std::string();
}

namespace {
// The host whose network the calling thread runs at the moment.
thread_local BrowserHost::Impl* leading = nullptr;
}  // namespace

struct BrowserHost::Impl {
    // Declared first so it is destroyed last: sockets below belong to it.
    net::io_context io{1};
    // Reads large bridge frames. Destroyed before `io`: a frame still being read then
    // posts its end to a stopped but living context.
    net::thread_pool readers{2};
    tcp::acceptor acceptor{io};

    // A request's parsed arguments are freed on whichever thread ran it, and the allocator
    // keeps the freed pages in that thread's arena: under a stream of frames every pool
    // thread's arena held megabytes. Once a second while frames come, and once after they
    // stop, the free pages go back to the system.
    net::steady_timer trim_timer{io};
    std::atomic<bool> trim_pending{false};
    void trim_soon() {
        if (trim_pending.exchange(true)) return;
        trim_timer.expires_after(std::chrono::seconds(1));
        trim_timer.async_wait([this](beast::error_code ec) {
            trim_pending = false;
            if (!ec) release_freed_memory();
        });
    }

    // The network threads and their turns, all under turn_mu.
    enum class Role { Spare, Watch, Lead };
    struct Turn {
        std::condition_variable cv;
        bool called = false;   // a spare asked to watch
        bool deposed = false;  // the network was taken over while this one ran a job
    };
    std::array<Turn, network_threads> turns;
    std::vector<std::thread> threads;
    std::mutex turn_mu;
    std::size_t leader = 0;
    std::optional<std::size_t> watcher;
    std::vector<std::size_t> spares;  // the last to arrive first
    // Since when the leader runs a job instead of the network; empty while it does not.
    std::optional<std::chrono::steady_clock::time_point> job_since;
    // When the watcher looks again; empty: it sleeps until a job starts.
    std::optional<std::chrono::steady_clock::time_point> watch_at;
    // Jobs started so far, and how many the watcher had seen at its last look: while jobs
    // keep coming it keeps looking, so the leader need not wake it for each one.
    std::uint64_t jobs_started = 0;
    std::uint64_t jobs_seen = 0;
    bool network_ended = false;
    std::move_only_function<void()> reader_job;  // the leader's; see start_on_reader
    std::uint16_t port = 0;
    bool started = false;

    BrowserHostOptions options;
    std::string key = random_token();
    std::string app_csp;
    std::string withhold = test_withhold_prefix();  // test switch; empty: off

    mutable std::mutex mu;
    std::map<std::string, ViewEntry> views;                      // by label
    std::unordered_map<std::string, std::string> view_by_token;  // token -> label
    std::vector<std::shared_ptr<WsSession>> screens;
    std::uint64_t next_page_id = 1;
    std::shared_ptr<const Callbacks> callbacks = std::make_shared<const Callbacks>();
    std::atomic<bool> screen_dirty{false};

    explicit Impl(BrowserHostOptions o) : options(std::move(o)) {
        auto hashes = options.inline_script_hashes;
        hashes.emplace_back(view_scale_js_hash());
        app_csp = app_content_security_policy(hashes);
        if (!withhold.empty())
            base::diag("host", "test switch KELVANE_HOST_TEST_WITHHOLD is on: refusing " + withhold + "*");
    }

    std::shared_ptr<const Callbacks> cbs() const {
        std::lock_guard lock(mu);
        return callbacks;
    }

    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }

    // ---- HTTP ----

    // The file for a request, brotli-encoded as stored when the client takes that. A view's
    // page is not sent so: the host writes the view's meta element into it, and compresses
    // the result itself (asset_response).
    std::optional<shell::Asset> find_asset(const http::request<http::string_body>& req, std::string_view path,
                                           bool view_page) {
        if (options.lookup_brotli && accepts_brotli(sv(req[http::field::accept_encoding]))) {
            auto asset = options.lookup_brotli(path);
            if (!asset || !view_page || !asset->content_type.starts_with("text/html")) return asset;
        }
        return options.lookup(path);
    }

    bool names_view(std::string_view query) {
        auto token = query_param(query, "view");
        if (!token) return false;
        std::lock_guard lock(mu);
        return view_by_token.contains(*token);
    }

    Response asset_response(const http::request<http::string_body>& req, std::string_view path,
                            std::string_view query) {
        if (options.global_script && path == kGlobalScriptPath) return script_response(req, global_js());
        if (!options.lookup) return plain(req, http::status::not_found, "not found");
        if (!withhold.empty() && path.starts_with(withhold)) return plain(req, http::status::not_found, "not found");
        auto asset = find_asset(req, path, req.method() == http::verb::get && names_view(query));
        if (!asset) return plain(req, http::status::not_found, "not found");
        bool html = asset->content_type.starts_with("text/html");
        auto common = [&](Response& res) {
            res.set(http::field::content_type, asset->content_type);
            res.set("Content-Security-Policy", app_csp);
            res.set("X-Content-Type-Options", "nosniff");
            res.set("Referrer-Policy", "no-referrer");
            if (html) {
                // Every load carries a fresh token: never kept, never revalidated.
                res.set(http::field::cache_control, "no-store");
            } else {
                auto cache = asset_cache_control(path);
                res.set(http::field::cache_control, beast::string_view(cache.data(), cache.size()));
                res.set(http::field::vary, "Accept-Encoding");
                if (!asset->etag.empty()) res.set(http::field::etag, asset->etag);
            }
            res.keep_alive(req.keep_alive());
        };
        if (!html && !asset->etag.empty() && etag_matches(sv(req[http::field::if_none_match]), asset->etag)) {
            Response res{http::status::not_modified, req.version()};
            common(res);
            return res;
        }
        std::string body = std::move(asset->bytes);
        std::optional<std::pair<std::string, std::uint64_t>> started;  // label, page load
        std::shared_ptr<WsSession> replaced;
        if (html && req.method() == http::verb::get && asset->encoding.empty()) {
            if (auto token = query_param(query, "view")) {
                std::lock_guard lock(mu);
                auto it = view_by_token.find(*token);
                if (it != view_by_token.end()) {
                    auto& view = views.at(it->second);
                    view.page_id = next_page_id++;
                    view.finished = false;
                    replaced = std::exchange(view.conn, nullptr);
                    started.emplace(view.label, view.page_id);
                    std::string scripts = view_scale_script_element();
                    if (options.global_script) scripts += kGlobalScriptElement;
                    body = inject_view_meta(body, view.label, view.token, view.page_id, scripts);
                }
            }
        }
        if (replaced) replaced->close(close_replaced);
        if (started) {
            auto cb = cbs();
            if (cb->on_page_load) cb->on_page_load(started->first, PageLoad::Started);
        }
        if (started && asset->encoding.empty() && accepts_gzip(sv(req[http::field::accept_encoding]))) {
            if (std::string packed = gzip(body); !packed.empty()) {
                body = std::move(packed);
                asset->encoding = "gzip";
            }
        }
        Response res{http::status::ok, req.version()};
        common(res);
        if (!asset->encoding.empty()) res.set(http::field::content_encoding, asset->encoding);
        res.body() = std::move(body);
        res.prepare_payload();
        return res;
    }

    Response script_response(const http::request<http::string_body>& req, std::string_view script) {
        Response res{http::status::ok, req.version()};
        res.set(http::field::content_type, "text/javascript; charset=utf-8");
        res.set(http::field::cache_control, "no-store");
        res.set("Content-Security-Policy", app_csp);
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.keep_alive(req.keep_alive());
        res.body() = std::string(script);
        res.prepare_payload();
        return res;
    }

    Response screen_response(const http::request<http::string_body>& req, std::string_view path,
                             std::string_view query) {
        std::string content;
        std::string_view type;
        if (path == "/screen") {
            auto k = query_param(query, "key");
            if (!k || !constant_time_equal(*k, key)) return plain(req, http::status::forbidden, "forbidden");
            // The desktop as it is now goes with the page, so the views' frames start loading
            // as soon as the page's script runs, without waiting for its WebSocket.
            content = inject_screen_state(screen_html(), screen_state());
            type = "text/html; charset=utf-8";
        } else if (path == "/screen/screen.js") {
            content = std::string(screen_js());
            type = "text/javascript; charset=utf-8";
        } else if (path == "/screen/screen.css") {
            content = std::string(screen_css());
            type = "text/css; charset=utf-8";
        } else {
            return plain(req, http::status::not_found, "not found");
        }
        Response res{http::status::ok, req.version()};
        res.set(http::field::content_type, beast::string_view(type.data(), type.size()));
        res.set(http::field::cache_control, "no-store");
        res.set("Content-Security-Policy", screen_content_security_policy());
        res.set("X-Content-Type-Options", "nosniff");
        res.set("Referrer-Policy", "no-referrer");
        res.keep_alive(req.keep_alive());
        res.body() = std::move(content);
        res.prepare_payload();
        return res;
    }

    // A second Host or Origin would let a request pass the check of one and be read by the
    // other: such a request is refused whole.
    static bool repeats_host_or_origin(const http::request<http::string_body>& req) {
        for (auto field : {http::field::host, http::field::origin}) {
            auto [first, last] = req.equal_range(field);
            if (first != last && std::next(first) != last) return true;
        }
        return false;
    }

    Response handle_http(const http::request<http::string_body>& req) {
        if (repeats_host_or_origin(req)) return plain(req, http::status::bad_request, "bad request");
        if (!host_header_ok(sv(req[http::field::host]), port)) return plain(req, http::status::forbidden, "forbidden");
        if (req.method() != http::verb::get && req.method() != http::verb::head) {
            auto res = plain(req, http::status::method_not_allowed, "method not allowed");
            res.set(http::field::allow, "GET, HEAD");
            return res;
        }
        auto [path, query] = split_target(sv(req.target()));
        Response res = (path == "/screen" || path.starts_with("/screen/")) ? screen_response(req, path, query)
                                                                           : asset_response(req, path, query);
        if (req.method() == http::verb::head && res.result() != http::status::not_modified) {
            auto size = res.body().size();
            res.body().clear();
            res.content_length(size);
        }
        return res;
    }

    // ---- WebSocket ----

    enum class Kind { Bridge, Screen };
    struct Admission {
        Kind kind;
        std::string label;
        std::uint64_t page_id = 0;
    };

    // Who may upgrade: the origin's own pages with a live view token, or the screen with the run key.
    std::optional<Admission> admit(const http::request<http::string_body>& req) {
        if (!origin_header_ok(sv(req[http::field::origin]), port)) return std::nullopt;
        auto [path, query] = split_target(sv(req.target()));
        if (path == "/screen/ws") {
            auto k = query_param(query, "key");
            if (!k || !constant_time_equal(*k, key)) return std::nullopt;
            return Admission{Kind::Screen, {}, 0};
        }
        if (path != "/bridge") return std::nullopt;
        auto token = query_param(query, "view");
        auto page = query_param(query, "page");
        if (!token || !page) return std::nullopt;
        std::uint64_t page_id = 0;
        auto [end, ec] = std::from_chars(page->data(), page->data() + page->size(), page_id);
        if (ec != std::errc() || end != page->data() + page->size() || page_id == 0) return std::nullopt;
        std::lock_guard lock(mu);
        auto it = view_by_token.find(*token);
        if (it == view_by_token.end()) return std::nullopt;
        const auto& view = views.at(it->second);
        // Only the newest load of the page may connect; an older one has been replaced.
        if (view.page_id != page_id) return std::nullopt;
        return Admission{Kind::Bridge, view.label, page_id};
    }

    void attach_bridge(const Admission& a, const std::shared_ptr<WsSession>& s) {
        std::shared_ptr<WsSession> old;
        {
            std::lock_guard lock(mu);
            auto it = views.find(a.label);
            if (it == views.end() || it->second.page_id != a.page_id) {
                old = s;  // closed or reloaded during the handshake
            } else {
                old = std::exchange(it->second.conn, s);
                it->second.listening.reset();
            }
        }
        if (old) old->close(old == s ? close_view_closed : close_replaced);
    }

    void detach_bridge(const Admission& a, const std::shared_ptr<WsSession>& s) {
        std::lock_guard lock(mu);
        auto it = views.find(a.label);
        if (it != views.end() && it->second.conn == s) it->second.conn = nullptr;
    }

    static PageFrame parse_frame(bool text, const beast::flat_buffer& buf) {
        auto data = buf.cdata();
        return text ? parse_page_text({static_cast<const char*>(data.data()), data.size()})
                    : parse_page_binary({static_cast<const std::uint8_t*>(data.data()), data.size()});
    }

    void on_bridge_frame(const Admission& a, const std::shared_ptr<WsSession>& s, PageFrame frame) {
        if (std::holds_alternative<PageLoaded>(frame)) {
            bool report = false;
            {
                std::lock_guard lock(mu);
                auto it = views.find(a.label);
                if (it != views.end() && it->second.conn == s && !it->second.finished) {
                    it->second.finished = true;
                    report = true;
                }
            }
            if (report) {
                auto cb = cbs();
                if (cb->on_page_load) cb->on_page_load(a.label, PageLoad::Finished);
            }
            return;
        }
        if (auto* l = std::get_if<PageListening>(&frame)) {
            std::lock_guard lock(mu);
            auto it = views.find(a.label);
            if (it != views.end() && it->second.conn == s)
                it->second.listening.emplace(std::make_move_iterator(l->events.begin()),
                                             std::make_move_iterator(l->events.end()));
            return;
        }
        if (auto* bad = std::get_if<PageMalformed>(&frame)) {
            base::diag("host", "bad bridge frame from " + a.label + ": " + bad->reason);
            if (bad->id) s->send_text(reply_error_frame(*bad->id, bad->reason));
            return;
        }
        auto& req = std::get<PageRequest>(frame);
        auto cb = cbs();
        if (!cb->on_request) {
            s->send_text(reply_error_frame(req.id, "Command " + req.command + " not found"));
            return;
        }
        HostRequest hr;
        hr.label = a.label;
        hr.page_id = a.page_id;
        hr.request_id = req.id;
        hr.command = std::move(req.command);
        hr.body = std::move(req.body);
        hr.args = std::move(req.args);
        cb->on_request(std::move(hr));
    }

    void on_screen_frame(const beast::flat_buffer& buf) {
        auto data = buf.cdata();
        auto frame = parse_screen_frame({static_cast<const char*>(data.data()), data.size()});
        if (auto* p = std::get_if<ScreenPointer>(&frame)) {
            if (options.screen.pointer_move) options.screen.pointer_move(p->x, p->y);
        } else if (auto* t = std::get_if<ScreenTray>(&frame)) {
            if (options.screen.tray_invoke) options.screen.tray_invoke(t->icon, t->item);
        } else if (auto* in = std::get_if<ScreenInput>(&frame)) {
            if (in->at && options.screen.pointer_move) options.screen.pointer_move(in->at->x, in->at->y);
            if (options.screen.input) options.screen.input(*in);
        } else if (std::holds_alternative<ScreenSessionEnd>(frame)) {
            if (options.screen.end_session) options.screen.end_session();
        } else if (auto* snd = std::get_if<ScreenSound>(&frame)) {
            if (options.screen.sound) options.screen.sound(snd->json_text);
        } else if (auto* m = std::get_if<ScreenMenu>(&frame)) {
            if (options.screen.menu_choose) options.screen.menu_choose(m->item);
        } else if (auto* d = std::get_if<ScreenDialog>(&frame)) {
            if (options.screen.dialog_answer) options.screen.dialog_answer(d->path);
        } else if (auto* c = std::get_if<ScreenConsent>(&frame)) {
            if (options.screen.consent_answer) options.screen.consent_answer(c->id, c->yes);
        } else if (auto* fd = std::get_if<ScreenFileDrag>(&frame)) {
            // The web view's own drag-and-drop event: it goes to that view's page only.
            send_event(fd->label, "webview:drag-drop", fd->payload_json);
        }
    }

    void send_event(const std::string& label, std::string_view event, std::string_view payload_json) {
        std::shared_ptr<WsSession> target;
        {
            std::lock_guard lock(mu);
            if (auto it = views.find(label); it != views.end() && it->second.wants(event)) target = it->second.conn;
        }
        if (target) target->send(Outgoing{std::make_shared<const std::string>(event_frame(event, payload_json))});
    }

    std::string screen_state() {
        std::string desktop = options.screen.describe ? options.screen.describe() : std::string("null");
        std::vector<ScreenView> list;
        {
            std::lock_guard lock(mu);
            for (const auto& [label, v] : views)
                list.push_back({label, v.handle, v.url_path + "?view=" + v.token, v.transparent});
        }
        return screen_state_frame(desktop, list);
    }

    void push_screens() {
        screen_dirty = false;
        std::vector<std::shared_ptr<WsSession>> targets;
        {
            std::lock_guard lock(mu);
            targets = screens;
        }
        if (targets.empty()) return;
        auto text = std::make_shared<const std::string>(screen_state());
        for (auto& s : targets) {
            Outgoing out{text};
            out.state = true;
            s->send(std::move(out));
        }
    }

    void mark_screen_dirty() {
        if (!screen_dirty.exchange(true)) net::post(io, [this] { push_screens(); });
    }

    // Reads a large frame on a reader thread and resumes on the server thread.
    net::awaitable<PageFrame> parse_off_thread(bool text, const beast::flat_buffer& buf) {
        co_return co_await net::co_spawn(
            readers, [text, &buf]() -> net::awaitable<PageFrame> { co_return parse_frame(text, buf); },
            net::use_awaitable);
    }

    net::awaitable<void> run_websocket(beast::tcp_stream stream, http::request<http::string_body> req) {
        beast::error_code ec;
        auto admission = admit(req);
        if (!admission) {
            base::diag("host", "refused a WebSocket connection to " + std::string(split_target(sv(req.target())).path));
            auto res = plain(req, http::status::forbidden, "forbidden");
            res.keep_alive(false);
            co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
            stream.socket().shutdown(tcp::socket::shutdown_send, ec);
            co_return;
        }
        websocket::stream<BridgeStream> ws(std::move(stream));
        ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws.read_message_max(max_bridge_frame);
        // Registered before the handshake ends, so whatever is sent to the page once it has
        // connected reaches it.
        auto session = std::make_shared<WsSession>(std::move(ws));
        if (admission->kind == Kind::Bridge) {
            attach_bridge(*admission, session);
        } else {
            {
                std::lock_guard lock(mu);
                screens.push_back(session);
            }
            auto text = std::make_shared<const std::string>(screen_state());
            Outgoing out{text};
            out.state = true;
            session->send(std::move(out));
        }
        co_await session->ws().async_accept(req, net::redirect_error(net::use_awaitable, ec));
        if (!ec) session->accepted();
        beast::flat_buffer buf;
        while (!ec) {
            buf.clear();
            co_await session->ws().async_read(buf, net::redirect_error(net::use_awaitable, ec));
            if (ec) break;
            const bool text = session->ws().got_text();
            if (admission->kind == Kind::Bridge) {
                if (buf.size() <= inline_frame) {
                    on_bridge_frame(*admission, session, parse_frame(text, buf));
                } else {
                    // This connection waits for its frame; the server thread goes on with the others.
                    PageFrame frame = co_await parse_off_thread(text, buf);
                    on_bridge_frame(*admission, session, std::move(frame));
                }
            } else if (text) {
                on_screen_frame(buf);
            }
            if (buf.capacity() > kept_buffer) {
                buf.shrink_to_fit();
                // The frame's tree is gone too; give the freed pages back to the system.
                release_freed_memory();
            } else if (admission->kind == Kind::Bridge) {
                trim_soon();
            }
            // The request's job runs on this thread as soon as this handler returns: the next
            // read (a system call that finds nothing yet, the stream's timer) is set up after
            // it, as an echo would, not ahead of the reply.
            if (reader_job) co_await net::post(session->ws().get_executor(), net::use_awaitable);
        }
        if (admission->kind == Kind::Bridge) {
            detach_bridge(*admission, session);
        } else {
            std::lock_guard lock(mu);
            std::erase(screens, session);
        }
    }

    net::awaitable<void> run_http(tcp::socket socket) {
        beast::error_code ec;
        socket.set_option(tcp::no_delay(true), ec);
        beast::tcp_stream stream(std::move(socket));
        beast::flat_buffer buf;
        for (;;) {
            stream.expires_after(http_idle);
            http::request_parser<http::string_body> parser;
            parser.body_limit(64 * 1024);
            co_await http::async_read(stream, buf, parser, net::redirect_error(net::use_awaitable, ec));
            if (ec) break;
            auto req = parser.release();
            if (websocket::is_upgrade(req)) {
                stream.expires_never();
                const bool repeated = repeats_host_or_origin(req);
                if (repeated || !host_header_ok(sv(req[http::field::host]), port)) {
                    auto res = repeated ? plain(req, http::status::bad_request, "bad request")
                                        : plain(req, http::status::forbidden, "forbidden");
                    res.keep_alive(false);
                    co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
                    break;
                }
                co_await run_websocket(std::move(stream), std::move(req));
                co_return;
            }
            auto res = handle_http(req);
            bool keep = res.keep_alive();
            co_await http::async_write(stream, res, net::redirect_error(net::use_awaitable, ec));
            if (ec || !keep) break;
        }
        stream.socket().shutdown(tcp::socket::shutdown_send, ec);
    }

    // Runs the network until a handler leaves a job for this thread or the network ends
    // (empty job).
    std::move_only_function<void()> lead() {
        leading = this;
        std::move_only_function<void()> job;
        while (!job && io.run_one() != 0) job = std::exchange(reader_job, nullptr);
        leading = nullptr;
        return job;
    }

    void network_thread(std::size_t me, Role role) {
        std::unique_lock lock(turn_mu);
        while (!network_ended) {
            switch (role) {
            case Role::Spare:
                turns[me].cv.wait(lock, [&] { return turns[me].called || network_ended; });
                turns[me].called = false;
                role = Role::Watch;
                break;
            case Role::Watch: role = watch(lock, me); break;
            case Role::Lead: role = lead_turn(lock, me); break;
            }
        }
    }

    // A thread that has nothing to do waits as the watcher, or as a spare when there is one.
    Role idle_role(std::size_t me) {
        if (!watcher) {
            watcher = me;
            return Role::Watch;
        }
        spares.push_back(me);
        return Role::Spare;
    }

    Role lead_turn(std::unique_lock<std::mutex>& lock, std::size_t me) {
        lock.unlock();
        auto job = lead();
        lock.lock();
        if (!job) {
            network_ended = true;
            for (auto& t : turns) t.cv.notify_all();
            return Role::Lead;
        }
        const auto now = std::chrono::steady_clock::now();
        job_since = now;
        ++jobs_started;
        // The watcher sleeps while no job runs; wake it only then, not for every job.
        std::size_t to_wake = network_threads;  // none
        if (!watch_at) {
            watch_at = now + watch_after;
            if (watcher) to_wake = *watcher;
        }
        lock.unlock();
        if (to_wake < network_threads) turns[to_wake].cv.notify_one();
        try {
            job();
        } catch (const std::exception& e) {
            base::diag("host", std::string("a request's job failed: ") + e.what());
        } catch (...) {
            base::diag("host", "a request's job failed");
        }
        job = nullptr;  // its captures go before the network goes on
        lock.lock();
        if (turns[me].deposed) {
            turns[me].deposed = false;
            return idle_role(me);
        }
        job_since.reset();
        return Role::Lead;
    }

    Role watch(std::unique_lock<std::mutex>& lock, std::size_t me) {
        if (!watch_at) {
            turns[me].cv.wait(lock, [&] { return watch_at || network_ended; });
            return Role::Watch;
        }
        const auto at = *watch_at;
        turns[me].cv.wait_until(lock, at, [&] { return network_ended; });
        const auto now = std::chrono::steady_clock::now();
        if (network_ended || now < at) return Role::Watch;
        if (!job_since) {
            // The leader is back on the network. After a quiet interval the watcher sleeps
            // until the next job; while jobs keep coming it looks again after the next one.
            if (jobs_started != jobs_seen) {
                jobs_seen = jobs_started;
                watch_at = now + watch_after;
            } else {
                watch_at.reset();
            }
            return Role::Watch;
        }
        if (now - *job_since < watch_after) {
            watch_at = *job_since + watch_after;
            return Role::Watch;
        }
        // The leader is held up in a job: the network goes on here.
        turns[leader].deposed = true;
        leader = me;
        job_since.reset();
        watch_at.reset();
        watcher.reset();
        if (!spares.empty()) {
            const std::size_t next = spares.back();
            spares.pop_back();
            watcher = next;
            turns[next].called = true;
            turns[next].cv.notify_one();
        }
        return Role::Lead;
    }

    net::awaitable<void> accept_loop() {
        for (;;) {
            beast::error_code ec;
            tcp::socket socket = co_await acceptor.async_accept(net::redirect_error(net::use_awaitable, ec));
            if (ec) {
                if (ec == net::error::operation_aborted || !acceptor.is_open()) co_return;
                continue;
            }
            net::co_spawn(io, run_http(std::move(socket)), net::detached);
        }
    }
};

BrowserHost::BrowserHost(BrowserHostOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

BrowserHost::~BrowserHost() { stop(); }

std::expected<void, std::string> BrowserHost::start() {
    auto& im = *impl_;
    if (im.started) return {};
    std::uint16_t want = im.options.port ? *im.options.port : configured_port();
    beast::error_code ec;
    tcp::endpoint ep(net::ip::address_v4::loopback(), want);
    auto fail = [&](std::string_view what) -> std::expected<void, std::string> {
        beast::error_code ignored;
        im.acceptor.close(ignored);
        return std::unexpected("[host] cannot " + std::string(what) + " 127.0.0.1:" + std::to_string(want) + ": " +
                               ec.message());
    };
    im.acceptor.open(ep.protocol(), ec);
    if (ec) return fail("open");
#ifndef _WIN32
    // Lets a restarted program take its port back at once; on Windows the same option
    // would let another program bind the port beside us, so it stays off there.
    im.acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
#endif
    im.acceptor.bind(ep, ec);
    if (ec) return fail("bind");
    im.acceptor.listen(net::socket_base::max_listen_connections, ec);
    if (ec) return fail("listen on");
    im.port = im.acceptor.local_endpoint().port();
    im.started = true;
    net::co_spawn(im.io, im.accept_loop(), net::detached);
    {
        std::lock_guard lock(im.turn_mu);
        im.leader = 0;
        im.watcher = 1;
        for (std::size_t i = network_threads; i-- > 2;) im.spares.push_back(i);
    }
    // Each keeps the host's state alive: one may still be finishing a job when stop() returns.
    for (std::size_t i = 0; i < network_threads; ++i) {
        const auto role = i == 0 ? Impl::Role::Lead : i == 1 ? Impl::Role::Watch : Impl::Role::Spare;
        im.threads.emplace_back([self = impl_, i, role] { self->network_thread(i, role); });
    }
    return {};
}

void BrowserHost::stop() {
    auto& im = *impl_;
    if (!im.started) return;
    im.started = false;
    net::post(im.io, [&im] {
        beast::error_code ignored;
        im.acceptor.close(ignored);
        im.io.stop();
    });
    for (auto& t : im.threads) {
        if (!t.joinable()) continue;
        // Asked from a job running on a network thread: that one ends after the job.
        if (t.get_id() == std::this_thread::get_id())
            t.detach();
        else
            t.join();
    }
    im.threads.clear();
    im.readers.stop();
    im.readers.join();
    std::lock_guard lock(im.mu);
    for (auto& [label, v] : im.views) v.conn = nullptr;
    im.screens.clear();
}

std::uint16_t BrowserHost::port() const { return impl_->port; }
std::string BrowserHost::origin() const { return impl_->origin(); }
std::string BrowserHost::screen_url() const { return impl_->origin() + "/screen?key=" + impl_->key; }
const std::string& BrowserHost::key() const { return impl_->key; }

std::string BrowserHost::view_url(const std::string& label) const {
    std::lock_guard lock(impl_->mu);
    auto it = impl_->views.find(label);
    if (it == impl_->views.end()) return {};
    return impl_->origin() + it->second.url_path + "?view=" + it->second.token;
}

void BrowserHost::screen_changed() { impl_->mark_screen_dirty(); }

bool BrowserHost::start_on_reader(std::move_only_function<void()>& job) {
    auto& im = *impl_;
    // Only the leader, inside a handler: it picks the job up when the handler returns.
    if (leading != &im || !job || im.reader_job) return false;
    {
        // Without a watcher nothing would take the network over from a slow job.
        std::lock_guard lock(im.turn_mu);
        if (!im.watcher) return false;
    }
    im.reader_job = std::move(job);
    return true;
}

void BrowserHost::set_callbacks(Callbacks cb) {
    auto next = std::make_shared<const Callbacks>(std::move(cb));
    std::lock_guard lock(impl_->mu);
    impl_->callbacks = std::move(next);
}

void BrowserHost::create_view(const ViewOptions& options, std::uintptr_t window_handle) {
    std::shared_ptr<WsSession> old;
    {
        std::lock_guard lock(impl_->mu);
        auto& views = impl_->views;
        if (auto it = views.find(options.label); it != views.end()) {
            old = std::move(it->second.conn);
            impl_->view_by_token.erase(it->second.token);
            views.erase(it);
        }
        ViewEntry v;
        v.label = options.label;
        v.token = random_token();
        v.url_path = page_path(options.page);
        v.handle = window_handle;
        v.transparent = options.transparent;
        impl_->view_by_token.emplace(v.token, v.label);
        views.emplace(v.label, std::move(v));
    }
    if (old) old->close(close_view_closed);
    impl_->mark_screen_dirty();
}

void BrowserHost::close_view(const std::string& label) {
    std::shared_ptr<WsSession> old;
    {
        std::lock_guard lock(impl_->mu);
        auto it = impl_->views.find(label);
        if (it == impl_->views.end()) return;
        old = std::move(it->second.conn);
        impl_->view_by_token.erase(it->second.token);
        impl_->views.erase(it);
    }
    if (old) old->close(close_view_closed);
    impl_->mark_screen_dirty();
}

void BrowserHost::reload_view(const std::string& label) {
    std::shared_ptr<WsSession> conn;
    std::vector<std::shared_ptr<WsSession>> screens;
    {
        std::lock_guard lock(impl_->mu);
        auto it = impl_->views.find(label);
        if (it == impl_->views.end()) return;
        conn = it->second.conn;
        if (!conn) screens = impl_->screens;
    }
    // A live page reloads itself; a page without a bridge (it failed to load, say) is
    // reloaded by whichever screen shows its frame.
    if (conn) {
        conn->send_text(reload_frame());
        return;
    }
    auto text = std::make_shared<const std::string>(screen_reload_frame(label));
    for (auto& s : screens) s->send(Outgoing{text});
}

std::vector<std::string> BrowserHost::view_labels() const {
    std::lock_guard lock(impl_->mu);
    std::vector<std::string> out;
    out.reserve(impl_->views.size());
    for (const auto& [label, v] : impl_->views) out.push_back(label);
    return out;
}

void BrowserHost::reply(const std::string& label, std::uint64_t page_id, std::uint64_t request_id, Reply reply) {
    std::shared_ptr<WsSession> conn;
    {
        std::lock_guard lock(impl_->mu);
        auto it = impl_->views.find(label);
        if (it == impl_->views.end() || it->second.page_id != page_id) return;  // that page is gone
        conn = it->second.conn;
    }
    if (!conn) return;
    Outgoing out;
    if (auto* j = std::get_if<ReplyJson>(&reply)) {
        out.data = std::make_shared<const std::string>(reply_json_frame(request_id, j->json_text));
    } else if (auto* b = std::get_if<ReplyBytes>(&reply)) {
        out.data = std::make_shared<const std::string>(reply_bytes_frame(request_id, b->bytes));
        out.binary = true;
    } else {
        out.data = std::make_shared<const std::string>(reply_error_frame(request_id, std::get<ReplyError>(reply).text));
    }
    conn->send(std::move(out));
}

void BrowserHost::emit(const std::string& label, const std::string& event, const std::string& payload_json) {
    std::vector<std::shared_ptr<WsSession>> targets;
    {
        std::lock_guard lock(impl_->mu);
        if (label.empty()) {
            for (const auto& [l, v] : impl_->views)
                if (v.conn && v.wants(event)) targets.push_back(v.conn);
        } else if (auto it = impl_->views.find(label);
                   it != impl_->views.end() && it->second.conn && it->second.wants(event)) {
            targets.push_back(it->second.conn);
        }
    }
    if (targets.empty()) return;
    auto text = std::make_shared<const std::string>(event_frame(event, payload_json));
    for (auto& s : targets) s->send(Outgoing{text});
}

}  // namespace kelvane::shell::host
