// The host's test switch KELVANE_HOST_TEST_WITHHOLD: with a prefix set, the app protocol
// answers every path under it with 404 and never looks it up; the page itself is still
// served with its bridge. Unset or empty, nothing is withheld.
#include "shell/host/browser/browser_host.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

namespace kelvane::shell::host {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

void set_switch(const char* value) {
#ifdef _WIN32
    _putenv_s("KELVANE_HOST_TEST_WITHHOLD", value ? value : "");
#else
    if (value)
        setenv("KELVANE_HOST_TEST_WITHHOLD", value, 1);
    else
        unsetenv("KELVANE_HOST_TEST_WITHHOLD");
#endif
}

// The switch is read when the host is made; this puts it back afterwards.
struct SwitchGuard {
    explicit SwitchGuard(const char* value) { set_switch(value); }
    ~SwitchGuard() { set_switch(nullptr); }
};

struct Got {
    unsigned status = 0;
    std::string body;
};

Got get(std::uint16_t port, const std::string& target) {
    net::io_context io;
    tcp::socket sock(io);
    sock.connect({net::ip::address_v4::loopback(), port});
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    http::write(sock, req);
    beast::flat_buffer buf;
    http::response<http::string_body> res;
    http::read(sock, buf, res);
    return {res.result_int(), res.body()};
}

struct Case {
    const char* value;  // the switch; nullptr: unset
    const char* target;
    unsigned status;
    bool looked_up;
};

TEST(BrowserHostWithhold, RefusesOnlyPathsUnderThePrefixAndOnlyWhenSet) {
    const Case cases[] = {
        {nullptr, "/assets/app.js", 200, true},
        {"", "/assets/app.js", 200, true},
        {"/assets/", "/assets/app.js", 404, false},
        {"/assets/", "/assets/app.js?v=2", 404, false},
        {"/assets/", "/assets/style.css", 404, false},
        {"/assets/", "/app.js", 200, true},
        {"/assets/", "/assets", 200, true},  // falls back to the page, as any unknown path
        {"/assets/", "/", 200, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " " + c.target);
        SwitchGuard guard(c.value);
        std::mutex mu;
        std::vector<std::string> looked_up;
        BrowserHostOptions o;
        o.port = 0;
        o.lookup = [&](std::string_view path) -> std::optional<shell::Asset> {
            {
                std::lock_guard lock(mu);
                looked_up.emplace_back(path);
            }
            if (path.ends_with(".js")) return shell::Asset{"console.log(1)", "text/javascript"};
            if (path.ends_with(".css")) return shell::Asset{"body{}", "text/css"};
            return shell::Asset{"<!doctype html><html><head></head><body></body></html>", "text/html"};
        };
        BrowserHost host(std::move(o));
        ASSERT_TRUE(host.start());
        EXPECT_EQ(get(host.port(), c.target).status, c.status);
        std::lock_guard lock(mu);
        EXPECT_EQ(!looked_up.empty(), c.looked_up);
    }
}

TEST(BrowserHostWithhold, TheViewsPageIsStillServedWithItsBridge) {
    SwitchGuard guard("/assets/");
    BrowserHostOptions o;
    o.port = 0;
    o.lookup = [](std::string_view) -> std::optional<shell::Asset> {
        return shell::Asset{"<!doctype html><html><head></head><body></body></html>", "text/html"};
    };
    BrowserHost host(std::move(o));
    ASSERT_TRUE(host.start());
    host.create_view(ViewOptions{"bar-0"}, 0);
    const auto page = get(host.port(), host.view_url("bar-0").substr(host.origin().size()));
    EXPECT_EQ(page.status, 200u);
    EXPECT_NE(page.body.find("kelvane-bridge"), std::string::npos);
}

}  // namespace
}  // namespace kelvane::shell::host
