// Request round trip through the browser host against a plain Beast WebSocket echo, with
// the same synchronous client on loopback. Counters: p50 and p99 of one round trip in
// microseconds. The host answers on its own thread, so this is the host's share alone.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include <boost/beast/http.hpp>

#include "bench_page.hpp"
#include "raw_echo.hpp"
#include "shell/host/browser/browser_host.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using namespace kelvane;

const std::string kArgs = R"({"text":"Привет","n":12345,"list":[1,2,3]})";

// Runs a host with one view and works out the bridge address for a page of that view. The steps
// depend on each other: the request needs the started host's port and the view's URL, and the page
// number is read from the HTML that comes back.
struct HostServer {
    std::shared_ptr<shell::host::BrowserHost> host;
    std::string bridge_target;

    HostServer() {
        shell::host::BrowserHostOptions o;
        o.port = 0;
        o.lookup = bench::bench_lookup;
        host = std::make_shared<shell::host::BrowserHost>(std::move(o));
        // A raw pointer, because a shared_ptr held by the host's own callback would keep the host
        // alive for good.
        shell::host::BrowserHost* h = host.get();
        host->set_callbacks({[h](shell::HostRequest r) {
                                 h->reply(r.label, r.page_id, r.request_id,
                                          shell::ReplyJson{std::get<std::string>(r.body)});
                             },
                             {}});
        (void)host->start();
        host->create_view(shell::ViewOptions{"bench-0"}, 0);
        // Load the page once, as a browser would, to get the page load's number.
        net::io_context io;
        tcp::socket sock(io);
        sock.connect({net::ip::address_v4::loopback(), host->port()});
        // Cuts the origin off the front, leaving the path and query that the request line takes.
        std::string url = host->view_url("bench-0").substr(host->origin().size());
        http::request<http::empty_body> req{http::verb::get, url, 11};
        req.set(http::field::host, "127.0.0.1:" + std::to_string(host->port()));
        http::write(sock, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(sock, buf, res);
        // The number stands in HTML-escaped JSON. The marker is 17 characters long, so `at` is the
        // first digit, and the number ends at the next character that is no digit:
        // `&quot;page&quot;:12,` gives 12.
        auto at = res.body().find("&quot;page&quot;:") + 17;
        std::string page = res.body().substr(at, res.body().find_first_not_of("0123456789", at) - at);
        bridge_target = "/bridge?view=" + url.substr(url.find("view=") + 5) + "&page=" + page;
    }
};

std::unique_ptr<websocket::stream<tcp::socket>> connect(net::io_context& io, std::uint16_t port,
                                                        const std::string& target) {
    auto ws = std::make_unique<websocket::stream<tcp::socket>>(io);
    ws->next_layer().connect({net::ip::address_v4::loopback(), port});
    ws->next_layer().set_option(tcp::no_delay(true));
    // The upgrade request names the server's own address as its origin, as a browser would for a
    // page loaded from there. The decorator has to be set before handshake(), which sends that
    // request.
    std::string origin = "http://127.0.0.1:" + std::to_string(port);
    ws->set_option(websocket::stream_base::decorator(
        [origin](websocket::request_type& req) { req.set(http::field::origin, origin); }));
    ws->handshake("127.0.0.1:" + std::to_string(port), target);
    ws->text(true);
    return ws;
}

void run(benchmark::State& state, websocket::stream<tcp::socket>& ws, bool host) {
    std::vector<double> us;
    us.reserve(1 << 16);
    beast::flat_buffer buf;
    std::uint64_t id = 0;
    for (auto _ : state) {
        // Built before t0, so the percentiles leave out the string work, though the library's own
        // time per iteration includes it. Both kinds of frame carry kArgs; the raw one comes back
        // unchanged, so it is written in the form of a reply, with "ok" in place of a command.
        std::string frame = host ? R"({"id":)" + std::to_string(++id) + R"(,"cmd":"echo","args":)" + kArgs + "}"
                                 : R"({"id":)" + std::to_string(++id) + R"(,"ok":)" + kArgs + "}";
        auto t0 = std::chrono::steady_clock::now();
        ws.write(net::buffer(frame));
        buf.clear();
        ws.read(buf);
        us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
    }
    std::sort(us.begin(), us.end());
    if (!us.empty()) {
        // Both indexes stay inside the sorted samples: 1000 of them give us[500] and us[990], a
        // single one gives us[0] twice.
        state.counters["p50_us"] = us[us.size() / 2];
        state.counters["p99_us"] = us[us.size() * 99 / 100];
    }
}

void BM_RawBeastEcho(benchmark::State& state) {
    // Static, since the library may call this function several times while it settles the
    // iteration count: the server stays up and each call opens a new connection.
    static bench::RawEchoServer server;
    net::io_context io;
    auto ws = connect(io, server.port(), "/");
    run(state, *ws, false);
}
// Measured by wall time because this thread is blocked in read() while the server's thread works,
// and its own processor time would miss that.
BENCHMARK(BM_RawBeastEcho)->UseRealTime();

void BM_BrowserHostEcho(benchmark::State& state) {
    static HostServer server;
    net::io_context io;
    auto ws = connect(io, server.host->port(), server.bridge_target);
    run(state, *ws, true);
}
BENCHMARK(BM_BrowserHostEcho)->UseRealTime();

}  // namespace
