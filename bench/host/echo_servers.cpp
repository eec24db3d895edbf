// The two servers the Node benchmark scripts talk to, in one process: the browser host
// (answering `echo` at once on its own thread, six views) and a plain Beast echo.
// Prints one JSON line {"raw": port, "host": port, "views": {label: address}} and runs until
// its standard input closes.
#include <cstdio>
#include <iostream>
#include <string>

#include "bench_page.hpp"
#include "raw_echo.hpp"
#include "shell/host/browser/browser_host.hpp"

using namespace kelvane;

int main() {
    bench::RawEchoServer raw;
    shell::host::BrowserHostOptions o;
    o.port = 0;
    o.lookup = bench::bench_lookup;
    auto host = std::make_shared<shell::host::BrowserHost>(std::move(o));
    std::weak_ptr<shell::host::BrowserHost> weak = host;
    host->set_callbacks(
        {[weak](shell::HostRequest r) {
             auto h = weak.lock();
             if (!h) return;
             if (r.command == "echo" && std::holds_alternative<std::string>(r.body))
                 h->reply(r.label, r.page_id, r.request_id, shell::ReplyJson{std::get<std::string>(r.body)});
             else
                 h->reply(r.label, r.page_id, r.request_id, shell::ReplyError{"Command " + r.command + " not found"});
         },
         {}});
    if (auto s = host->start(); !s) {
        std::fprintf(stderr, "%s\n", s.error().c_str());
        return 1;
    }
    std::string views;
    for (int i = 0; i < 6; ++i) {
        std::string label = "bench-" + std::to_string(i);
        host->create_view(shell::ViewOptions{label}, 0);
        views += (i ? "," : "") + ("\"" + label + "\":\"" + host->view_url(label) + "\"");
    }
    std::cout << "{\"raw\":" << raw.port() << ",\"host\":" << host->port() << ",\"views\":{" << views << "}}"
              << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {}
    host->stop();
    return 0;
}
