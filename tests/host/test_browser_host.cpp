// The browser host against real HTTP and WebSocket clients on loopback.
#include "shell/host/browser/browser_host.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>
#include <zlib.h>

#include "platform/crypto.hpp"
#include "shell/host/browser/protocol.hpp"
#include "shell/host/browser/screen_files.hpp"

namespace kelvane::shell::host {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;
using nlohmann::json;

// A queue the host's thread fills and the test drains. The wait has a deadline only so
// that a broken host fails the test instead of hanging it.
template <class T>
class Inbox {
public:
    void push(T v) {
        {
            std::lock_guard lock(mu_);
            items_.push_back(std::move(v));
        }
        cv_.notify_all();
    }
    std::optional<T> pop() {
        std::unique_lock lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [&] { return !items_.empty(); })) return std::nullopt;
        T v = std::move(items_.front());
        items_.pop_front();
        return v;
    }
    std::size_t size() const {
        std::lock_guard lock(mu_);
        return items_.size();
    }

private:
    mutable std::mutex mu_;
    std::condition_variable cv_;
    std::deque<T> items_;
};

struct HttpResult {
    unsigned status = 0;
    std::map<std::string, std::string> headers;
    std::string body;
};

struct Frame {
    bool text = true;
    std::string data;
};

class Client {
public:
    explicit Client(std::uint16_t port) : port_(port) {}

    HttpResult get(const std::string& target, std::string host = {},
                   const std::map<std::string, std::string>& headers = {}) {
        tcp::socket sock(io_);
        sock.connect({net::ip::address_v4::loopback(), port_});
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, host.empty() ? self_host() : host);
        for (const auto& [name, value] : headers) req.set(name, value);
        http::write(sock, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        http::read(sock, buf, res);
        HttpResult out;
        out.status = res.result_int();
        for (const auto& f : res) out.headers[std::string(f.name_string())] = std::string(f.value());
        out.body = res.body();
        return out;
    }

    std::string self_host() const { return std::string("127.0.0.1:") + std::to_string(port_); }
    std::string self_origin() const { return "http://" + self_host(); }

    struct Ws {
        std::unique_ptr<websocket::stream<tcp::socket>> ws;
        unsigned refused_status = 0;  // the HTTP status of a declined upgrade, asked again
        explicit operator bool() const { return ws != nullptr; }

        void send(const std::string& text) { ws->text(true), ws->write(net::buffer(text)); }
        void send_binary(const std::string& data) { ws->binary(true), ws->write(net::buffer(data)); }
        std::optional<Frame> read() {
            beast::flat_buffer buf;
            beast::error_code ec;
            ws->read(buf, ec);
            if (ec) return std::nullopt;
            return Frame{ws->got_text(), beast::buffers_to_string(buf.data())};
        }
        json read_json() {
            auto f = read();
            if (!f || !f->text) return json();
            return json::parse(f->data);
        }
    };

    Ws connect(const std::string& target, std::optional<std::string> origin = {}, std::string host = {}) {
        Ws out;
        auto ws = std::make_unique<websocket::stream<tcp::socket>>(io_);
        ws->next_layer().connect({net::ip::address_v4::loopback(), port_});
        std::string org = origin ? *origin : self_origin();
        ws->set_option(websocket::stream_base::decorator([org](websocket::request_type& req) {
            if (!org.empty()) req.set(http::field::origin, org);
        }));
        websocket::response_type res;
        beast::error_code ec;
        ws->handshake(res, host.empty() ? self_host() : host, target, ec);
        if (ec) {
            out.refused_status = upgrade_status(target, origin, host);
            return out;
        }
        out.ws = std::move(ws);
        return out;
    }

    // The status line the host answers an upgrade request with.
    unsigned upgrade_status(const std::string& target, std::optional<std::string> origin, std::string host) {
        tcp::socket sock(io_);
        sock.connect({net::ip::address_v4::loopback(), port_});
        http::request<http::empty_body> req{http::verb::get, target, 11};
        req.set(http::field::host, host.empty() ? self_host() : host);
        std::string org = origin ? *origin : self_origin();
        if (!org.empty()) req.set(http::field::origin, org);
        req.set(http::field::connection, "Upgrade");
        req.set(http::field::upgrade, "websocket");
        req.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
        req.set(http::field::sec_websocket_version, "13");
        http::write(sock, req);
        beast::flat_buffer buf;
        http::response<http::string_body> res;
        beast::error_code ec;
        http::read(sock, buf, res, ec);
        return ec ? 0 : res.result_int();
    }

private:
    net::io_context io_;
    std::uint16_t port_;
};

// The bridge address of a view's page, read the way a page reads it: from the served page.
struct PageLoadInfo {
    std::string token;
    std::uint64_t page = 0;
    std::string label;
};

std::optional<PageLoadInfo> load_page(Client& c, const std::string& view_url, const std::string& origin) {
    auto res = c.get(view_url.substr(origin.size()));
    auto at = res.body.find("name=\"kelvane-bridge\" content=\"");
    if (at == std::string::npos) return std::nullopt;
    auto start = at + std::string_view("name=\"kelvane-bridge\" content=\"").size();
    std::string content = res.body.substr(start, res.body.find('"', start) - start);
    std::string unescaped;
    for (std::size_t i = 0; i < content.size(); ++i) {
        if (content.compare(i, 6, "&quot;") == 0) {
            unescaped += '"';
            i += 5;
        } else {
            unescaped += content[i];
        }
    }
    auto meta = json::parse(unescaped);
    return PageLoadInfo{meta["token"], meta["page"], meta["label"]};
}

std::string gunzip(const std::string& packed) {
    z_stream z{};
    if (inflateInit2(&z, 15 + 16) != Z_OK) return {};
    std::string out(64 * 1024, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data()));
    z.avail_in = static_cast<uInt>(packed.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    int rc = inflate(&z, Z_FINISH);
    out.resize(z.total_out);
    inflateEnd(&z);
    return rc == Z_STREAM_END ? out : std::string("(not one gzip member)");
}

std::string bridge_target(const PageLoadInfo& p) {
    return "/bridge?view=" + p.token + "&page=" + std::to_string(p.page);
}

class BrowserHostTest : public ::testing::Test {
protected:
    void SetUp() override {
        BrowserHostOptions o;
        o.port = 0;
        o.lookup = [this](std::string_view path) -> std::optional<shell::Asset> {
            looked_up.push(std::string(path));
            if (path == "/" || path == "/index.html")
                return shell::Asset{"<!doctype html><html><head><title>t</title></head><body></body></html>",
                                    "text/html"};
            if (path == "/app.js") return shell::Asset{"console.log(1)", "text/javascript", "", "\"h1\""};
            if (path == "/assets/index-abc.js") return shell::Asset{"x()", "text/javascript", "", "\"h2\""};
            return std::nullopt;
        };
        // The stored form stands in as the content with a marker in front.
        o.lookup_brotli = [this](std::string_view path) -> std::optional<shell::Asset> {
            looked_up_brotli.push(std::string(path));
            if (path == "/" || path == "/index.html") return shell::Asset{"BR<html>", "text/html", "br", "\"h0-br\""};
            if (path == "/app.js") return shell::Asset{"BR:console.log(1)", "text/javascript", "br", "\"h1-br\""};
            return std::nullopt;
        };
        o.inline_script_hashes = {"'sha256-AAAA'"};
        o.screen.describe = [this] {
            std::lock_guard lock(mu);
            return desktop;
        };
        o.screen.pointer_move = [this](int x, int y) { pointer.push({x, y}); };
        o.screen.tray_invoke = [this](std::uint32_t icon, std::uint32_t item) { tray.push({icon, item}); };
        host = std::make_unique<BrowserHost>(std::move(o));
        host->set_callbacks({
            [this](HostRequest r) { requests.push(std::move(r)); },
            [this](const std::string& label, PageLoad p) {
                loads.push({label, p});
            },
        });
        auto started = host->start();
        ASSERT_TRUE(started) << started.error();
        client = std::make_unique<Client>(host->port());
    }

    // Creates a view, loads its page and connects its bridge.
    Client::Ws open_view(const std::string& label, std::uintptr_t handle = 0) {
        host->create_view(ViewOptions{label}, handle);
        auto page = load_page(*client, host->view_url(label), host->origin());
        if (!page) return {};
        auto started = loads.pop();
        EXPECT_TRUE(started && started->first == label && started->second == PageLoad::Started);
        return client->connect(bridge_target(*page));
    }

    std::mutex mu;
    std::string desktop = R"({"monitors":[{"index":0}]})";
    Inbox<std::string> looked_up;
    Inbox<std::string> looked_up_brotli;
    Inbox<HostRequest> requests;
    Inbox<std::pair<std::string, PageLoad>> loads;
    Inbox<std::pair<int, int>> pointer;
    Inbox<std::pair<std::uint32_t, std::uint32_t>> tray;
    std::unique_ptr<BrowserHost> host;
    std::unique_ptr<Client> client;
};

TEST_F(BrowserHostTest, ServesAssetsThroughTheLookupWithThePolicy) {
    auto page = client->get("/");
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.headers["Content-Type"], "text/html");
    EXPECT_EQ(page.body.find("kelvane-bridge"), std::string::npos);  // no view token, no bridge
    // The page's own inline scripts, and the view-scale script the host puts inline.
    EXPECT_EQ(page.headers["Content-Security-Policy"],
              "script-src 'self' 'sha256-AAAA' " + std::string(view_scale_js_hash()) +
                  "; object-src 'none'; base-uri 'self'; frame-ancestors 'self'");
    EXPECT_EQ(page.headers["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(looked_up.pop(), "/");

    auto script = client->get("/app.js?v=2");
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(script.headers["Content-Type"], "text/javascript");
    EXPECT_EQ(script.body, "console.log(1)");
    EXPECT_EQ(looked_up.pop(), "/app.js");  // the lookup sees the path without the query

    EXPECT_EQ(client->get("/nothing").status, 404u);
}

TEST_F(BrowserHostTest, GivesNoGlobalScriptUnlessAsked) {
    host->create_view(ViewOptions{"main"}, 0);
    auto page = client->get(host->view_url("main").substr(host->origin().size()));
    EXPECT_NE(page.body.find("kelvane-bridge"), std::string::npos);
    EXPECT_EQ(page.body.find("__kelvane/global.js"), std::string::npos);
    EXPECT_EQ(client->get("/__kelvane/global.js").status, 404u);  // the lookup's answer
}

// The monitor's scale reaches every view page, before the page's own scripts run, with no
// fetch of its own before them; the page's policy admits it.
TEST_F(BrowserHostTest, PutsTheScaleScriptFirstIntoEveryViewPage) {
    host->create_view(ViewOptions{"main"}, 0);
    auto page = client->get(host->view_url("main").substr(host->origin().size()));
    auto scale = page.body.find(view_scale_script_element());
    ASSERT_NE(scale, std::string::npos) << page.body;
    EXPECT_NE(view_scale_script_element().find("devicePixelRatio"), std::string::npos);
    EXPECT_LT(page.body.find("kelvane-bridge"), scale);
    auto first_own = page.body.find("<script", scale + 1);
    if (first_own != std::string::npos) {
        EXPECT_LT(scale, first_own);
    }
    EXPECT_NE(page.headers["Content-Security-Policy"].find(view_scale_js_hash()), std::string::npos);
    EXPECT_EQ(page.body.find("__kelvane/view-scale.js"), std::string::npos);
}

// What goes inline is admitted by the hash the browser computes of it.
TEST(BrowserHostInline, PolicyHashesAreThoseOfTheInlineTexts) {
    const std::pair<std::string_view, std::string_view> cases[] = {
        {screen_js(), screen_script_hash()},
        {screen_css(), screen_style_hash()},
        {view_scale_js(), view_scale_js_hash()},
    };
    for (auto [text, hash] : cases) {
        auto b64 = platform::base64url(platform::sha256(text));
        std::ranges::replace(b64, '-', '+');
        std::ranges::replace(b64, '_', '/');
        while (b64.size() % 4 != 0) b64 += '=';
        EXPECT_EQ(hash, "'sha256-" + b64 + "'") << text.substr(0, 60);
    }
}

TEST(BrowserHostGlobalScript, PutsTheScriptInterfaceIntoEveryViewPage) {
    BrowserHostOptions o;
    o.port = 0;
    o.global_script = true;
    o.lookup = [](std::string_view path) -> std::optional<shell::Asset> {
        if (path == "/" || path == "/index.html")
            return shell::Asset{"<html><head><script src=\"app.js\" defer></script></head></html>", "text/html"};
        return std::nullopt;
    };
    BrowserHost host(std::move(o));
    ASSERT_TRUE(host.start());
    Client client(host.port());
    host.create_view(ViewOptions{"main"}, 0);
    auto page = client.get(host.view_url("main").substr(host.origin().size()));
    auto global = page.body.find("<script src=\"/__kelvane/global.js\"></script>");
    ASSERT_NE(global, std::string::npos) << page.body;
    EXPECT_LT(page.body.find("kelvane-bridge"), global);
    EXPECT_LT(global, page.body.find("app.js"));
    auto script = client.get("/__kelvane/global.js");
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(script.headers["Content-Type"], "text/javascript; charset=utf-8");
    EXPECT_NE(script.headers["Content-Security-Policy"].find("script-src 'self'"), std::string::npos);
    EXPECT_NE(script.body.find("window.__KELVANE__"), std::string::npos);
}

TEST_F(BrowserHostTest, FilesGoAsStoredToBrotliClientsWithValidatorsAndCaching) {
    const std::map<std::string, std::string> br = {{"Accept-Encoding", "gzip, deflate, br"}};
    auto script = client->get("/app.js", {}, br);
    EXPECT_EQ(script.status, 200u);
    EXPECT_EQ(script.headers["Content-Encoding"], "br");
    EXPECT_EQ(script.body, "BR:console.log(1)");
    EXPECT_EQ(script.headers["ETag"], "\"h1-br\"");
    EXPECT_EQ(script.headers["Vary"], "Accept-Encoding");
    EXPECT_EQ(script.headers["Cache-Control"], "no-cache");

    // A client that does not take br gets the content, with the other form's validator.
    for (const std::map<std::string, std::string>& h :
         {std::map<std::string, std::string>{}, {{"Accept-Encoding", "gzip"}}, {{"Accept-Encoding", "br;q=0, gzip"}}}) {
        auto plain = client->get("/app.js", {}, h);
        EXPECT_EQ(plain.body, "console.log(1)");
        EXPECT_EQ(plain.headers.count("Content-Encoding"), 0u);
        EXPECT_EQ(plain.headers["ETag"], "\"h1\"");
    }

    // Revalidation: the same validator gets 304 and no body; another one the file.
    auto same = client->get("/app.js", {}, {{"Accept-Encoding", "br"}, {"If-None-Match", "\"h1-br\""}});
    EXPECT_EQ(same.status, 304u);
    EXPECT_EQ(same.body, "");
    EXPECT_EQ(same.headers["ETag"], "\"h1-br\"");
    EXPECT_EQ(client->get("/app.js", {}, {{"Accept-Encoding", "br"}, {"If-None-Match", "\"h1\""}}).status, 200u);

    // Hashed names may be kept for good.
    auto hashed = client->get("/assets/index-abc.js");
    EXPECT_EQ(hashed.headers["Cache-Control"], "public, max-age=31536000, immutable");

    // A page that names no view (the browser's icon request falls back to it) goes as
    // stored, but never kept or revalidated.
    auto page = client->get("/", {}, {{"Accept-Encoding", "br"}, {"If-None-Match", "*"}});
    EXPECT_EQ(page.status, 200u);
    EXPECT_EQ(page.headers["Content-Encoding"], "br");
    EXPECT_EQ(page.body, "BR<html>");
    EXPECT_EQ(page.headers["Cache-Control"], "no-store");
    EXPECT_EQ(page.headers.count("ETag"), 0u);

    // A view's page carries what the host wrote into it, compressed by the host for a client
    // that takes gzip, as it is for one that does not.
    host->create_view(ViewOptions{"main"}, 0);
    const std::string view = host->view_url("main").substr(host->origin().size());
    auto packed = client->get(view, {}, br);
    EXPECT_EQ(packed.headers["Content-Encoding"], "gzip");
    EXPECT_EQ(packed.headers["Cache-Control"], "no-store");
    const std::string unpacked = gunzip(packed.body);
    EXPECT_TRUE(unpacked.starts_with("<!doctype html>")) << unpacked;
    EXPECT_NE(unpacked.find("kelvane-bridge"), std::string::npos);
    auto as_is = client->get(view);
    EXPECT_EQ(as_is.headers.count("Content-Encoding"), 0u);
    EXPECT_TRUE(as_is.body.starts_with("<!doctype html>"));
    EXPECT_NE(as_is.body.find("kelvane-bridge"), std::string::npos);
}

TEST_F(BrowserHostTest, LoneSurrogatesAndDeepFramesAreAnsweredAndLargeFramesBounded) {
    auto ws = open_view("bar-0");
    ASSERT_TRUE(ws);
    // Half of an emoji, as JSON.stringify writes a string cut between the halves.
    ws.send(R"({"id":1,"cmd":"echo","args":{"t":"a\ud83d"}})");
    auto r = requests.pop();
    ASSERT_TRUE(r);
    EXPECT_EQ(json::parse(std::get<std::string>(r->body))["t"], "a\xEF\xBF\xBD");

    // Refused while it is read, and the id still gets its answer.
    ws.send(R"({"id":2,"cmd":"echo","args":)" + std::string(3'000'000, '['));
    auto deep = ws.read_json();
    EXPECT_EQ(deep["id"], 2);
    EXPECT_EQ(deep["err"], "invalid request: arguments nested too deeply");

    // A large frame is read off the server thread and arrives whole.
    const std::string big(2'000'000, 'x');
    ws.send(R"({"id":3,"cmd":"echo","args":{"t":")" + big + "\"}}");
    r = requests.pop();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->request_id, 3u);
    EXPECT_EQ(json::parse(std::get<std::string>(r->body))["t"], big);

    // Past the bound the connection ends; the page's transport fails what it has pending.
    ws.send(std::string(max_bridge_frame + 1, ' '));
    EXPECT_FALSE(ws.read());
    EXPECT_EQ(requests.size(), 0u);
}

// A client frame's header as a page's transport writes it: FIN, the opcode, the mask bit and
// the length in its shortest form, then a mask key of zeros (the payload goes as it is).
std::string client_frame_header(std::uint64_t length, bool text = true) {
    std::string h(1, static_cast<char>(0x80 | (text ? 0x1 : 0x2)));
    if (length < 126) {
        h += static_cast<char>(0x80 | length);
    } else if (length <= 0xffff) {
        h += static_cast<char>(0x80 | 126);
        for (int shift = 8; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xff);
    } else {
        h += static_cast<char>(0x80 | 127);
        for (int shift = 56; shift >= 0; shift -= 8) h += static_cast<char>((length >> shift) & 0xff);
    }
    return h + std::string(4, '\0');
}

// A frame past the bound is refused on its header alone, and a frame being read (one still
// arriving) holds up no other page's requests.
TEST_F(BrowserHostTest, AFramePastTheBoundIsRefusedAtItsHeaderAndNoFrameHoldsUpOthers) {
    auto big = open_view("big"), slow = open_view("slow"), other = open_view("other");
    ASSERT_TRUE(big && slow && other);
    auto raw = [](Client::Ws& ws, const std::string& bytes) { net::write(ws.ws->next_layer(), net::buffer(bytes)); };
    auto answered = [&](std::uint64_t id) {
        other.send(json{{"id", id}, {"cmd", "c"}, {"args", json::object()}}.dump());
        auto r = requests.pop();
        if (!r || r->label != "other") return false;
        host->reply("other", r->page_id, r->request_id, ReplyJson{"1"});
        return other.read_json() == json{{"id", id}, {"ok", 1}};
    };

    // 60 MB announced, 1 KB sent: the rest never comes, so only the header can have decided.
    raw(big, client_frame_header(60ull * 1024 * 1024) + std::string(1024, '['));
    EXPECT_FALSE(big.read());
    EXPECT_EQ(big.ws->reason().code, websocket::close_code::too_big);
    EXPECT_TRUE(answered(1));

    // A page goes on sending its frame to the end before it reads, as a browser does: the
    // connection is not reset under it, and the page still gets the code.
    auto whole = open_view("big");
    ASSERT_TRUE(whole);
    beast::error_code sent;
    std::thread sender([&] {
        const std::size_t n = max_bridge_frame + 4 * 1024 * 1024;
        net::write(whole.ws->next_layer(), net::buffer(client_frame_header(n) + std::string(n, '[')), sent);
    });
    // The close frame as the page reads it (unmasked, the code 1009), read off the socket
    // itself: the client's own close would end the connection under the sender.
    std::string closing;
    while (closing.size() < 4) {
        char b[4];
        beast::error_code ec;
        const std::size_t n = whole.ws->next_layer().read_some(net::buffer(b, 4 - closing.size()), ec);
        if (ec) break;
        closing.append(b, n);
    }
    sender.join();
    EXPECT_FALSE(sent) << sent.message();
    EXPECT_EQ(closing, std::string("\x88\x02\x03\xf1", 4));

    // A frame under the bound, its first half sent: the others go on while it is read.
    const std::string body = R"({"id":7,"cmd":"echo","args":{"t":")" + std::string(1'000'000, 'x') + "\"}}";
    const std::size_t half = body.size() / 2;
    raw(slow, client_frame_header(body.size()) + body.substr(0, half));
    for (std::uint64_t id = 2; id < 6; ++id) EXPECT_TRUE(answered(id)) << id;
    EXPECT_EQ(requests.size(), 0u);
    raw(slow, body.substr(half));
    auto r = requests.pop();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->label, "slow");
    EXPECT_EQ(r->request_id, 7u);
}

TEST_F(BrowserHostTest, RefusesForeignHostsOnPlainRequests) {
    auto port = std::to_string(host->port());
    for (const std::string& h :
         std::vector<std::string>{"evil.test", "evil.test:" + port, "localhost:" + port, "127.0.0.2:" + port,
                                  std::string("127.0.0.1:") + std::to_string(host->port() + 1)}) {
        SCOPED_TRACE(h);
        auto res = client->get("/", h);
        EXPECT_EQ(res.status, 403u);
        EXPECT_EQ(res.body.find("<html>"), std::string::npos);
    }
    EXPECT_EQ(looked_up.size(), 0u);  // nothing was served
}

TEST_F(BrowserHostTest, BridgeNeedsTheTokenOfTheCurrentPageLoadTheOriginAndTheHost) {
    host->create_view(ViewOptions{"bar-0"}, 0);
    auto page = load_page(*client, host->view_url("bar-0"), host->origin());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->label, "bar-0");
    auto port = std::to_string(host->port());
    struct Case {
        std::string name, target;
        std::optional<std::string> origin;
        std::string host;
    };
    const std::string good = bridge_target(*page);
    const Case refused[] = {
        {"no token", std::string("/bridge?page=") + std::to_string(page->page), {}, {}},
        {"wrong token",
         std::string("/bridge?view=") + std::string(64, '0') + "&page=" + std::to_string(page->page),
         {},
         {}},
        {"other page load", "/bridge?view=" + page->token + "&page=" + std::to_string(page->page + 1), {}, {}},
        {"page zero", "/bridge?view=" + page->token + "&page=0", {}, {}},
        {"foreign origin", good, "http://evil.test", {}},
        {"null origin", good, "null", {}},
        {"no origin", good, "", {}},
        {"localhost origin", good, "http://localhost:" + port, {}},
        {"foreign host", good, {}, "evil.test:" + port},
        {"screen without key", "/screen/ws", {}, {}},
        {"screen with wrong key", std::string("/screen/ws?key=") + std::string(64, 'a'), {}, {}},
        {"unknown path", "/other?view=" + page->token, {}, {}},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.name);
        auto ws = client->connect(c.target, c.origin, c.host);
        EXPECT_FALSE(ws);
        EXPECT_EQ(ws.refused_status, 403u);
    }
    EXPECT_TRUE(client->connect(good));
    EXPECT_TRUE(client->connect("/screen/ws?key=" + host->key()));
}

// The status of a request written out as it stands, repeated headers and all.
unsigned raw_status(std::uint16_t port, const std::string& request) {
    net::io_context io;
    tcp::socket sock(io);
    sock.connect({net::ip::address_v4::loopback(), port});
    net::write(sock, net::buffer(request));
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    beast::error_code ec;
    http::read(sock, buf, res, ec);
    return ec ? 0 : res.result_int();
}

TEST_F(BrowserHostTest, ARepeatedOriginOrHostIsABadRequest) {
    host->create_view(ViewOptions{"bar-0"}, 0);
    auto page = load_page(*client, host->view_url("bar-0"), host->origin());
    ASSERT_TRUE(page);
    auto live = client->connect(bridge_target(*page));
    ASSERT_TRUE(live);

    const std::string self = client->self_host(), origin = client->self_origin();
    const std::string upgrade = "GET " + bridge_target(*page) +
                                " HTTP/1.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
                                "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
    const std::string plain = "GET / HTTP/1.1\r\n";
    struct Case {
        std::string name, start, headers;
    };
    const Case cases[] = {
        {"upgrade, right origin then a foreign one", upgrade,
         "Host: " + self + "\r\nOrigin: " + origin + "\r\nOrigin: http://evil.test\r\n"},
        {"upgrade, the right origin twice", upgrade,
         "Host: " + self + "\r\nOrigin: " + origin + "\r\nOrigin: " + origin + "\r\n"},
        {"upgrade, right host then a foreign one", upgrade,
         "Host: " + self + "\r\nHost: evil.test\r\nOrigin: " + origin + "\r\n"},
        {"plain request, two hosts", plain, "Host: " + self + "\r\nHost: " + self + "\r\n"},
        {"plain request, two origins", plain, "Host: " + self + "\r\nOrigin: " + origin + "\r\nOrigin: null\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raw_status(host->port(), c.start + c.headers + "\r\n"), 400u);
    }

    // The page's own connection is still the live one: its requests still reach the shell.
    live.send(R"({"id":7,"cmd":"still_here","args":{}})");
    auto r = requests.pop();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, "still_here");
    EXPECT_EQ(r->label, "bar-0");
}

TEST_F(BrowserHostTest, RepliesPairWithTheirRequestsAndTheLabelComesFromTheConnection) {
    auto ws = open_view("popup");
    ASSERT_TRUE(ws);
    ws.send(R"({"id":1,"cmd":"echo","args":{"label":"settings","v":1}})");
    ws.send(R"({"id":2,"cmd":"echo_bytes","args":{}})");
    ws.send(R"({"id":3,"cmd":"fail"})");
    auto r1 = requests.pop(), r2 = requests.pop(), r3 = requests.pop();
    ASSERT_TRUE(r1 && r2 && r3);
    EXPECT_EQ(r1->label, "popup");  // not the label the message claims
    EXPECT_EQ(r1->command, "echo");
    EXPECT_EQ(json::parse(std::get<std::string>(r1->body)), json::parse(R"({"label":"settings","v":1})"));
    EXPECT_EQ(r3->body, (std::variant<std::string, Bytes>(std::string("{}"))));
    EXPECT_EQ(r1->page_id, r2->page_id);

    // Answered out of order; each reply carries its request's id.
    host->reply("popup", r3->page_id, r3->request_id, ReplyError{"Не вышло"});
    host->reply("popup", r2->page_id, r2->request_id, ReplyBytes{{0, 255, 7}});
    host->reply("popup", r1->page_id, r1->request_id, ReplyJson{R"({"v":1})"});

    EXPECT_EQ(ws.read_json(), json::parse(R"({"id":3,"err":"Не вышло"})"));
    auto bytes = ws.read();
    ASSERT_TRUE(bytes);
    EXPECT_FALSE(bytes->text);
    ASSERT_GE(bytes->data.size(), 4u);
    std::size_t len = static_cast<std::uint8_t>(bytes->data[0]);
    EXPECT_EQ(json::parse(bytes->data.substr(4, len)), json::parse(R"({"id":2})"));
    EXPECT_EQ(bytes->data.substr(4 + len), std::string("\x00\xff\x07", 3));
    EXPECT_EQ(ws.read_json(), json::parse(R"({"id":1,"ok":{"v":1}})"));
}

// Replies and events come from task threads and the main loop at once; a small one goes out
// from its own thread when the connection is quiet, the others through the host's queue.
// Every frame must arrive whole, and each thread's frames in the order it sent them, across
// the frame sizes where the length is written differently, and while the client reads
// nothing for a while (the socket fills up).
TEST_F(BrowserHostTest, FramesFromManyThreadsArriveWholeAndInEachThreadsOrder) {
    auto ws = open_view("popup");
    ASSERT_TRUE(ws);
    ws.send(R"({"id":1,"cmd":"first"})");
    auto first = requests.pop();
    ASSERT_TRUE(first);
    const std::uint64_t page = first->page_id;

    // Whole frame lengths around the limits of the one-byte and two-byte length forms and of
    // a direct write.
    const std::size_t sizes[] = {20, 125, 126, 127, 4000, 4096, 4097, 65535, 65536, 70000};
    constexpr int threads = 4, per_thread = 150;
    // The payload that makes the whole frame text `total` bytes long.
    auto frame_body = [](int t, int n, bool event, std::size_t total) {
        json v = {{"t", t}, {"n", n}, {"pad", ""}};
        const json frame = event ? json{{"event", "e"}, {"payload", v}} : json{{"id", 1000 + n}, {"ok", v}};
        const std::size_t bare = frame.dump().size();
        v["pad"] = std::string(total > bare ? total - bare : 0, 'x');
        return v;
    };
    std::vector<std::thread> senders;
    for (int t = 0; t < threads; ++t)
        senders.emplace_back([&, t] {
            for (int n = 0; n < per_thread; ++n) {
                const std::size_t size = sizes[(n + t) % std::size(sizes)];
                json v = frame_body(t, n, n % 3 == 2, size);
                if (n % 3 == 2)
                    host->emit("popup", "e", v.dump());
                else
                    host->reply("popup", page, 1000 + n, ReplyJson{v.dump()});
            }
        });
    for (auto& s : senders) s.join();

    std::vector<int> next(threads, 0);
    for (int i = 0; i < threads * per_thread; ++i) {
        auto f = ws.read();
        ASSERT_TRUE(f) << "frame " << i;
        ASSERT_TRUE(f->text);
        auto msg = json::parse(f->data, nullptr, false);
        ASSERT_FALSE(msg.is_discarded()) << "frame " << i << " is not whole: " << f->data.substr(0, 80);
        const json& v = msg.contains("event") ? msg["payload"] : msg["ok"];
        const int t = v["t"], n = v["n"];
        EXPECT_EQ(n, next[t]) << "thread " << t;
        next[t] = n + 1;
        EXPECT_EQ(msg.contains("event"), n % 3 == 2);
    }
    EXPECT_EQ(next, std::vector<int>(threads, per_thread));
}

// A request's job handed to the host starts on the thread that read the request. While it
// is held up, another thread takes the network over, so the other pages' frames still
// arrive; with every spare thread held by a job the host refuses further jobs (the caller
// runs them elsewhere) and the network still goes on; once the jobs end it takes them again.
TEST_F(BrowserHostTest, AJobOnTheReadingThreadNeverHoldsUpTheOtherPages) {
    struct Handed {
        std::string command;
        bool taken = false;
        bool same_thread = false;  // the job ran where the request was read
    };
    std::mutex mu_release;
    std::condition_variable cv_release;
    bool release = false;
    Inbox<Handed> started;
    std::mutex mu_threads;
    std::vector<std::thread> elsewhere;
    host->set_callbacks({
        [&](HostRequest r) {
            const auto reader = std::this_thread::get_id();
            auto taken = std::make_shared<std::atomic<bool>>(false);
            std::move_only_function<void()> job = [&, r, reader, taken] {
                started.push({r.command, taken->load(), std::this_thread::get_id() == reader});
                if (r.command == "slow") {
                    std::unique_lock lock(mu_release);
                    cv_release.wait_for(lock, std::chrono::seconds(20), [&] { return release; });
                }
                host->reply(r.label, r.page_id, r.request_id, ReplyJson{"\"" + r.command + "\""});
            };
            taken->store(host->start_on_reader(job));
            if (!taken->load()) {
                std::lock_guard lock(mu_threads);
                elsewhere.emplace_back(std::move(job));
            }
        },
        [this](const std::string& label, PageLoad p) {
            loads.push({label, p});
        },
    });
    std::move_only_function<void()> outside = [] {};
    EXPECT_FALSE(host->start_on_reader(outside)) << "only from inside a request's callback";

    auto a = open_view("a"), b = open_view("b"), c = open_view("c");
    ASSERT_TRUE(a && b && c);
    auto ask = [](Client::Ws& ws, std::uint64_t id, const std::string& cmd) {
        ws.send(json{{"id", id}, {"cmd", cmd}, {"args", json::object()}}.dump());
    };
    auto expect_started = [&](const std::string& command, bool taken) {
        auto h = started.pop();
        ASSERT_TRUE(h) << command << " never started";
        EXPECT_EQ(h->command, command);
        EXPECT_EQ(h->taken, taken) << command;
        EXPECT_EQ(h->same_thread, h->taken) << command;
    };
    ask(a, 1, "slow");
    expect_started("slow", true);
    ask(c, 2, "slow");
    expect_started("slow", true);  // read while the first one is held up
    // Both threads that can spare themselves are held: this one stays with the network.
    ask(b, 3, "fast");
    expect_started("fast", false);
    EXPECT_EQ(b.read_json(), json::parse(R"({"id":3,"ok":"fast"})"));
    {
        std::lock_guard lock(mu_release);
        release = true;
    }
    cv_release.notify_all();
    EXPECT_EQ(a.read_json(), json::parse(R"({"id":1,"ok":"slow"})"));
    EXPECT_EQ(c.read_json(), json::parse(R"({"id":2,"ok":"slow"})"));

    // The threads that ran the held-up jobs go back to waiting; the host takes jobs again.
    bool taken_again = false;
    for (std::uint64_t id = 10; id < 2000 && !taken_again; ++id) {
        ask(b, id, "fast");
        ASSERT_EQ(b.read_json(), (json{{"id", id}, {"ok", "fast"}}));
        auto h = started.pop();
        ASSERT_TRUE(h);
        EXPECT_EQ(h->same_thread, h->taken);
        taken_again = h->taken;
    }
    EXPECT_TRUE(taken_again);
    std::lock_guard lock(mu_threads);
    for (auto& t : elsewhere) t.join();
}

TEST_F(BrowserHostTest, BytesRequestBodyReachesTheShellAsBytes) {
    auto ws = open_view("bar-0");
    ASSERT_TRUE(ws);
    std::string head = R"({"id":4,"cmd":"put"})";
    std::string frame = std::string(1, static_cast<char>(head.size())) + std::string(3, '\0') + head + "\x01\x02";
    ws.send_binary(frame);
    auto r = requests.pop();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->command, "put");
    EXPECT_EQ(std::get<Bytes>(r->body), (Bytes{1, 2}));
}

TEST_F(BrowserHostTest, MalformedFramesWithAnIdGetAnErrorReply) {
    auto ws = open_view("bar-0");
    ASSERT_TRUE(ws);
    ws.send("garbage");
    ws.send(R"({"id":8,"cmd":false})");
    auto reply = ws.read_json();
    EXPECT_EQ(reply["id"], 8);
    EXPECT_TRUE(reply["err"].is_string());
    EXPECT_EQ(requests.size(), 0u);
}

TEST_F(BrowserHostTest, AReplyToAPageLoadThatHasGoneIsDropped) {
    auto first = open_view("settings");
    ASSERT_TRUE(first);
    first.send(R"({"id":1,"cmd":"slow"})");
    auto old = requests.pop();
    ASSERT_TRUE(old);

    // The page reloads: a new load of the same view replaces the old one.
    auto page = load_page(*client, host->view_url("settings"), host->origin());
    ASSERT_TRUE(page);
    EXPECT_NE(page->page, old->page_id);
    EXPECT_FALSE(first.read());  // the old connection is closed by the host
    EXPECT_EQ(first.ws->reason().code, 4001);
    EXPECT_FALSE(client->connect("/bridge?view=" + page->token + "&page=" + std::to_string(old->page_id)));
    auto second = client->connect(bridge_target(*page));
    ASSERT_TRUE(second);

    host->reply("settings", old->page_id, old->request_id, ReplyJson{R"("stale")"});
    second.send(R"({"id":1,"cmd":"fresh"})");
    auto fresh = requests.pop();
    ASSERT_TRUE(fresh);
    EXPECT_EQ(fresh->page_id, page->page);
    host->reply("settings", fresh->page_id, fresh->request_id, ReplyJson{R"("fresh")"});
    // Had the stale reply reached the new page, it would have come first.
    EXPECT_EQ(second.read_json(), json::parse(R"({"id":1,"ok":"fresh"})"));
}

TEST_F(BrowserHostTest, PageLoadFinishesWhenThePageSaysSo) {
    auto ws = open_view("bar-1");
    ASSERT_TRUE(ws);
    ws.send(R"({"loaded":true})");
    ws.send(R"({"loaded":true})");  // reported once per page load
    ws.send(R"({"id":1,"cmd":"marker"})");
    ASSERT_TRUE(requests.pop());
    auto finished = loads.pop();
    ASSERT_TRUE(finished);
    EXPECT_EQ(*finished, (std::pair<std::string, PageLoad>{"bar-1", PageLoad::Finished}));
    EXPECT_EQ(loads.size(), 0u);
}

TEST_F(BrowserHostTest, EmitReachesEveryViewOrOneLabel) {
    auto a = open_view("bar-0");
    auto b = open_view("bar-1");
    ASSERT_TRUE(a && b);
    host->emit("", "settings", R"({"x":1})");
    host->emit("bar-1", "popup:show", "null");
    host->emit("nobody", "lost", "1");
    host->emit("", "end", "2");
    EXPECT_EQ(a.read_json(), json::parse(R"({"event":"settings","payload":{"x":1}})"));
    EXPECT_EQ(a.read_json(), json::parse(R"({"event":"end","payload":2})"));  // not popup:show
    EXPECT_EQ(b.read_json(), json::parse(R"({"event":"settings","payload":{"x":1}})"));
    EXPECT_EQ(b.read_json(), json::parse(R"({"event":"popup:show","payload":null})"));
    EXPECT_EQ(b.read_json(), json::parse(R"({"event":"end","payload":2})"));
}

TEST_F(BrowserHostTest, APageThatNamesItsEventsGetsOnlyThoseUntilItsNextLoad) {
    auto quiet = open_view("bar-0");
    auto named = open_view("bar-1");
    ASSERT_TRUE(quiet && named);
    named.send(R"({"listening":["settings","popup:show"]})");
    named.send(R"({"id":1,"cmd":"marker"})");  // read after the list, so the list is in place
    ASSERT_TRUE(requests.pop());
    host->emit("", "sys-stats", "1");
    host->emit("bar-1", "media", "2");
    host->emit("bar-1", "popup:show", "3");
    host->emit("", "settings", "4");
    EXPECT_EQ(named.read_json(), json::parse(R"({"event":"popup:show","payload":3})"));
    EXPECT_EQ(named.read_json(), json::parse(R"({"event":"settings","payload":4})"));
    // A page that never named its events gets them all.
    EXPECT_EQ(quiet.read_json(), json::parse(R"({"event":"sys-stats","payload":1})"));
    EXPECT_EQ(quiet.read_json(), json::parse(R"({"event":"settings","payload":4})"));

    // The list names no more: the page listens for nothing now.
    named.send(R"({"listening":[]})");
    named.send(R"({"id":2,"cmd":"marker"})");
    ASSERT_TRUE(requests.pop());
    host->emit("", "settings", "5");
    host->emit("", "end", "6");
    EXPECT_EQ(quiet.read_json(), json::parse(R"({"event":"settings","payload":5})"));
    EXPECT_EQ(quiet.read_json(), json::parse(R"({"event":"end","payload":6})"));

    // A new load of the page starts with every event again.
    auto page = load_page(*client, host->view_url("bar-1"), host->origin());
    ASSERT_TRUE(page);
    EXPECT_FALSE(named.read());
    auto reloaded = client->connect(bridge_target(*page));
    ASSERT_TRUE(reloaded);
    reloaded.send(R"({"id":1,"cmd":"marker"})");
    ASSERT_TRUE(requests.pop());
    host->emit("bar-1", "sys-stats", "7");
    EXPECT_EQ(reloaded.read_json(), json::parse(R"({"event":"sys-stats","payload":7})"));
}

TEST_F(BrowserHostTest, ClosingAViewEndsItsConnectionAndItsToken) {
    auto ws = open_view("netlog");
    ASSERT_TRUE(ws);
    std::string url = host->view_url("netlog");
    auto labels = host->view_labels();
    EXPECT_EQ(labels, std::vector<std::string>{"netlog"});
    host->close_view("netlog");
    EXPECT_FALSE(ws.read());
    EXPECT_EQ(ws.ws->reason().code, 4000);
    EXPECT_TRUE(host->view_labels().empty());
    EXPECT_EQ(host->view_url("netlog"), "");
    EXPECT_FALSE(load_page(*client, url, host->origin()));  // the page is served, without a bridge
}

TEST_F(BrowserHostTest, ReloadAsksTheLivePageToReload) {
    auto ws = open_view("popup");
    ASSERT_TRUE(ws);
    host->reload_view("popup");
    EXPECT_EQ(ws.read_json(), json::parse(R"({"reload":true})"));
}

TEST_F(BrowserHostTest, ScreenNeedsTheKeyAndDrawsTheSource) {
    EXPECT_EQ(client->get("/screen").status, 403u);
    EXPECT_EQ(client->get("/screen?key=wrong").status, 403u);
    auto page = client->get("/screen?key=" + host->key());
    EXPECT_EQ(page.status, 200u);
    // The page makes the views' frames without fetching its script or style sheet first.
    auto csp = page.headers["Content-Security-Policy"];
    EXPECT_NE(csp.find("script-src 'self' " + std::string(screen_script_hash()) + ";"), std::string::npos) << csp;
    EXPECT_NE(csp.find("style-src 'self' " + std::string(screen_style_hash()) + ";"), std::string::npos) << csp;
    EXPECT_NE(page.body.find("<script>" + std::string(screen_js()) + "</script>"), std::string::npos);
    EXPECT_NE(page.body.find("<style>" + std::string(screen_css()) + "</style>"), std::string::npos);
    EXPECT_EQ(page.body.find("<script src"), std::string::npos);
    EXPECT_EQ(page.body.find("<link"), std::string::npos);
    EXPECT_EQ(client->get("/screen/screen.js").status, 200u);

    host->create_view(ViewOptions{"bar-0", "index.html", {}, true}, 77);
    auto ws = client->connect("/screen/ws?key=" + host->key());
    ASSERT_TRUE(ws);
    auto first = ws.read_json();
    auto state = first["state"];
    EXPECT_EQ(state["desktop"], json::parse(R"({"monitors":[{"index":0}]})"));
    ASSERT_EQ(state["views"].size(), 1u);
    EXPECT_EQ(state["views"][0]["label"], "bar-0");
    EXPECT_EQ(state["views"][0]["handle"], 77);
    EXPECT_EQ(state["views"][0]["transparent"], true);
    EXPECT_EQ(host->origin() + state["views"][0]["url"].get<std::string>(), host->view_url("bar-0"));

    // The page itself carries the same state, so its frames need not wait for the connection.
    auto again = client->get("/screen?key=" + host->key());
    auto at = again.body.find("<meta name=\"kelvane-screen-state\" content=\"");
    ASSERT_NE(at, std::string::npos) << again.body;
    auto start = at + std::string_view("<meta name=\"kelvane-screen-state\" content=\"").size();
    std::string content = again.body.substr(start, again.body.find('"', start) - start);
    for (auto [from, to] : {std::pair{"&quot;", "\""}, {"&lt;", "<"}, {"&gt;", ">"}, {"&#39;", "'"}, {"&amp;", "&"}}) {
        for (auto p = content.find(from); p != std::string::npos; p = content.find(from, p + 1))
            content.replace(p, std::string_view(from).size(), to);
    }
    EXPECT_EQ(json::parse(content), first);

    {
        std::lock_guard lock(mu);
        desktop = R"({"monitors":[]})";
    }
    host->screen_changed();
    EXPECT_EQ(ws.read_json()["state"]["desktop"], json::parse(R"({"monitors":[]})"));

    ws.send(R"({"pointer":[5,-6]})");
    ws.send(R"({"tray":{"icon":1,"item":3}})");
    EXPECT_EQ(pointer.pop(), (std::pair{5, -6}));
    EXPECT_EQ(tray.pop(), (std::pair<std::uint32_t, std::uint32_t>{1, 3}));
}

TEST_F(BrowserHostTest, ScreenAddressFileIsForTheUserOnly) {
    auto dir = std::filesystem::temp_directory_path() / ("kelvane-host-test-" + std::to_string(host->port()));
    std::filesystem::remove_all(dir);
    auto file = (dir / "sub" / "screen-url").string();
    ASSERT_TRUE(host->write_screen_address(file));
    ASSERT_TRUE(host->write_screen_address(file));  // again over the old one
    std::string line;
    {
        std::ifstream in(file);
        std::getline(in, line);
    }
    EXPECT_EQ(line, host->screen_url());
#ifndef _WIN32
    auto perms = std::filesystem::status(file).permissions();
    EXPECT_EQ(perms & (std::filesystem::perms::group_all | std::filesystem::perms::others_all),
              std::filesystem::perms::none);
#endif
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
}

// ---- replies and their writers ------------------------------------------------------------

// Replies come from several pool-like threads at once, at once or a little later, each
// followed by an event from the same thread, while the page sends one request at a time or
// several together, across the frame sizes where the length is written differently and
// one far larger than the socket takes in one call. The page must get every reply once
// and whole, and each thread's frames in the order it sent them.
TEST_F(BrowserHostTest, RepliesFromManyThreadsReachThePageWholeAndInEachThreadsOrder) {
    constexpr int workers = 4;
    Inbox<HostRequest> work[workers];
    std::atomic<int> next_worker{0};
    host->set_callbacks({
        [&](HostRequest r) { work[next_worker++ % workers].push(std::move(r)); },
        [this](const std::string& label, PageLoad p) {
            loads.push({label, p});
        },
    });
    auto ws = open_view("popup");
    ASSERT_TRUE(ws);

    const std::size_t sizes[] = {10, 125, 126, 127, 4000, 65535, 65536, 70000, 1536 * 1024};
    constexpr int rounds = 20;
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&, w] {
            for (int n = 0; n < rounds; ++n) {
                auto r = work[w].pop();
                if (!r) return;
                const int id = static_cast<int>(r->request_id);
                // Every third one a little later, when the connection's queue may be at work.
                if (id % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(400));
                const std::size_t size = sizes[id % std::size(sizes)];
                host->reply(r->label, r->page_id, r->request_id,
                            ReplyJson{"{\"w\":" + std::to_string(w) + ",\"pad\":\"" + std::string(size, 'r') + "\"}"});
                host->emit("popup", "after", json{{"w", w}, {"id", id}}.dump());
            }
        });
    // Requests one at a time and in bursts, so replies meet a waiting reader and a busy one.
    int sent = 0;
    std::map<int, int> replies;             // request id -> times answered
    std::map<int, std::vector<int>> order;  // worker -> ids of its replies and events as read
    auto read_one = [&] {
        auto f = ws.read();
        ASSERT_TRUE(f);
        auto msg = json::parse(f->data, nullptr, false);
        ASSERT_FALSE(msg.is_discarded()) << "not whole: " << f->data.substr(0, 60);
        if (msg.contains("event")) {
            order[msg["payload"]["w"]].push_back(-static_cast<int>(msg["payload"]["id"]));
        } else {
            const int id = msg["id"];
            ++replies[id];
            EXPECT_EQ(msg["ok"]["pad"].get<std::string>().size(), sizes[id % std::size(sizes)]);
            order[msg["ok"]["w"]].push_back(id);
        }
    };
    // Each request brings two frames (its reply, its event), so reading two per request sent
    // never waits for one that will not come.
    while (sent < workers * rounds) {
        int burst = sent % 7 == 0 ? 5 : 1;
        burst = std::min(burst, workers * rounds - sent);
        for (int b = 0; b < burst; ++b) ws.send(json{{"id", ++sent}, {"cmd", "c"}, {"args", json::object()}}.dump());
        for (int b = 0; b < 2 * burst; ++b) read_one();
        if (::testing::Test::HasFatalFailure()) break;
    }
    for (auto& t : threads) t.join();
    ASSERT_EQ(replies.size(), static_cast<std::size_t>(sent));
    for (auto& [id, times] : replies) EXPECT_EQ(times, 1) << id;
    // A worker's frames: reply n, its event, reply m, its event ... as the worker sent them.
    for (auto& [w, list] : order) {
        ASSERT_EQ(list.size() % 2, 0u) << "worker " << w;
        for (std::size_t i = 0; i < list.size(); i += 2) {
            EXPECT_GT(list[i], 0) << "worker " << w << " frame " << i;
            EXPECT_EQ(list[i + 1], -list[i]) << "worker " << w << " frame " << i;
            if (i >= 2) {
                EXPECT_GT(list[i], list[i - 2]) << "worker " << w;
            }
        }
    }
}

// A page that has gone: its socket closed by the page before the reply is ready, or the
// view closed by the shell. Replies and events to it go nowhere and hold nobody up, and
// the view's next page load is served as usual.
TEST_F(BrowserHostTest, RepliesToAConnectionThatHasGoneGoNowhere) {
    for (const bool page_closes : {true, false}) {
        SCOPED_TRACE(page_closes ? "the page closes its socket" : "the shell closes the view");
        const std::string label = page_closes ? "gone-page" : "gone-view";
        auto ws = open_view(label);
        ASSERT_TRUE(ws);
        ws.send(R"({"id":1,"cmd":"slow"})");
        ws.send(R"({"id":2,"cmd":"slow"})");
        auto first = requests.pop(), second = requests.pop();
        ASSERT_TRUE(first && second);
        if (page_closes) {
            beast::error_code ignored;
            ws.ws->next_layer().close(ignored);
        } else {
            host->close_view(label);
            EXPECT_FALSE(ws.read());
        }
        const std::string big = "\"" + std::string(100000, 'x') + "\"";
        for (int i = 0; i < 50; ++i) {
            host->reply(label, first->page_id, first->request_id, ReplyJson{big});
            host->emit(label, "e", "1");
        }
        host->reply(label, second->page_id, second->request_id, ReplyError{"late"});
        if (!page_closes) host->create_view(ViewOptions{label}, 0);
        auto again = load_page(*client, host->view_url(label), host->origin());
        ASSERT_TRUE(again);
        ASSERT_TRUE(loads.pop());
        auto fresh = client->connect(bridge_target(*again));
        ASSERT_TRUE(fresh);
        fresh.send(R"({"id":7,"cmd":"fresh"})");
        auto r = requests.pop();
        ASSERT_TRUE(r);
        host->reply(label, first->page_id, first->request_id, ReplyJson{R"("stale")"});
        host->reply(label, r->page_id, r->request_id, ReplyJson{R"("fresh")"});
        EXPECT_EQ(fresh.read_json(), json::parse(R"({"id":7,"ok":"fresh"})"));
    }
}

// A page that reads nothing for a while: replies and events for it are queued, the thread
// that sends them never waits for the socket, the other pages go on, and once the page
// reads again it gets everything in order.
TEST_F(BrowserHostTest, APageThatStopsReadingHoldsUpNobody) {
    auto slow = open_view("slow");
    auto other = open_view("other");
    ASSERT_TRUE(slow && other);
    slow.send(R"({"id":1,"cmd":"c"})");
    auto r = requests.pop();
    ASSERT_TRUE(r);
    // Far more than the socket holds; had a send waited for the page, nothing below would run.
    const std::string mb(1024 * 1024, 'm');
    auto payload = [&](int n) { return "{\"n\":" + std::to_string(n) + ",\"pad\":\"" + mb + "\"}"; };
    host->reply("slow", r->page_id, r->request_id, ReplyJson{payload(0)});
    for (int n = 1; n < 16; ++n) host->emit("slow", "e", payload(n));
    other.send(R"({"id":2,"cmd":"c"})");
    auto o = requests.pop();
    ASSERT_TRUE(o);
    host->reply("other", o->page_id, o->request_id, ReplyJson{"1"});
    EXPECT_EQ(other.read_json(), json::parse(R"({"id":2,"ok":1})"));
    for (int n = 0; n < 16; ++n) {
        auto msg = slow.read_json();
        const json& v = n == 0 ? msg["ok"] : msg["payload"];
        ASSERT_EQ(v["n"], n);
        EXPECT_EQ(v["pad"].get<std::string>().size(), mb.size());
    }
}

TEST(BrowserHostPort, EnvironmentOverridesTheFixedPortOnlyWithAPortNumber) {
    const std::pair<const char*, std::uint16_t> cases[] = {
        {nullptr, default_port}, {"", default_port},   {"8080", 8080},
        {"65535", 65535},        {"0", default_port},  {"65536", default_port},
        {"80x", default_port},   {"-1", default_port}, {" 80", default_port},
    };
    for (auto [value, want] : cases) {
        SCOPED_TRACE(value ? value : "(unset)");
#ifdef _WIN32
        _putenv_s("KELVANE_HOST_PORT", value ? value : "");
#else
        if (value)
            setenv("KELVANE_HOST_PORT", value, 1);
        else
            unsetenv("KELVANE_HOST_PORT");
#endif
        EXPECT_EQ(configured_port(), want);
    }
#ifdef _WIN32
    _putenv_s("KELVANE_HOST_PORT", "");
#else
    unsetenv("KELVANE_HOST_PORT");
#endif
}

TEST(BrowserHostPort, TakenPortIsAnErrorNotACrash) {
    BrowserHost first(BrowserHostOptions{.port = 0});
    ASSERT_TRUE(first.start());
    BrowserHost second(BrowserHostOptions{.port = first.port()});
    auto r = second.start();
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find(std::to_string(first.port())), std::string::npos);
}

}  // namespace
}  // namespace kelvane::shell::host
