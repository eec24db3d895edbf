// A raw Beast echo and the browser host behind the real shell and dispatcher, in one
// process, for program-roundtrip.mjs: a request goes host thread -> (main loop for a main
// command) -> handler -> reply, as in the program. Commands: hub_get, settings_get and
// battery_files (the program's own, main and pool), bench_main (main mode) and bench_task
// (task mode) that answer their `v`, and for bench/netlog net_connections (with the VPN
// producer running and the tunnel's address wired as in the program) beside bench_pool (pool
// mode) that answers its `v`.
// Prints one JSON line {"raw": port, "views": {label: address}}; ends when stdin closes.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <string>
#include <thread>

#include <unistd.h>

#include "bench_page.hpp"
#include "core/dispatch.hpp"
#include "core/setup.hpp"
#include "core/generic_commands.hpp"
#include "monitors/machine_commands.hpp"
#include "monitors/vpn.hpp"
#include "netlog/app_connections.hpp"
#include "raw_echo.hpp"
#include "shell/app.hpp"
#include "shell/host/browser/browser_host.hpp"
#include "shell/spawn.hpp"
#include "shell/window.hpp"
#include "state/hub.hpp"
#include "state/settings_commands.hpp"

using namespace kelvane;

namespace {

void register_bench_commands(command::CommandTable& t) {
    using command::CommandContext;
    using command::CommandMode;
    t.add("bench_main", CommandMode::Main, command::args(command::arg::json("v")),
          [](const CommandContext&, base::Json v) { return v; });
    t.add("bench_task", CommandMode::Task, command::args(command::arg::json("v")),
          [](const CommandContext&, base::Json v) { return v; });
}

void register_netlog_bench_commands(command::CommandTable& t) {
    netlog::register_connection_commands(t);
    t.add("bench_pool", command::CommandMode::TaskPool, command::args(command::arg::json("v")),
          [](const command::CommandContext&, base::Json v) { return v; });
}

}  // namespace

int main() {
    const auto dir = std::filesystem::temp_directory_path() / ("kelvane-bench-program-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    setenv("APPDATA", dir.string().c_str(), 1);
    setenv("KELVANE_SIM_ROOT", (dir / "sim").string().c_str(), 1);

    bench::RawEchoServer raw;
    shell::host::BrowserHostOptions o;
    o.port = 0;
    o.lookup = bench::bench_lookup;
    auto host = std::make_shared<shell::host::BrowserHost>(std::move(o));

    shell::AppConfig config;
    config.info = {"KelvaneBench", "0", "bench.kelvane.program." + std::to_string(getpid())};
    config.host = host;
    // No battery tool's folder under this LOCALAPPDATA: battery_files finds no file, a
    // near-empty handler on the blocking pool.
    setenv("LOCALAPPDATA", (dir / "local").string().c_str(), 1);
    static constexpr command::CommandRegistrar extra[] = {&state::register_settings_commands,
                                                          &monitors::register_machine_commands,
                                                          &register_bench_commands, &register_netlog_bench_commands};
    core::install_dispatcher(config, extra);
    config.setup = [host, &raw](const shell::ShellHandle& app) -> std::expected<void, std::string> {
        if (auto s = host->start(); !s) return s;
        state::hub_publish(app, "bench", base::Json{{"a", 1}, {"list", {1, 2, 3}}});
        core::install_vpn_address_source();
        shell::spawn_detached("vpn_thread", [app] { monitors::vpn_thread(app); });
        std::string views;
        for (int i = 0; i < 2; ++i) {
            const std::string label = "bench-" + std::to_string(i);
            if (auto made = app.build_window(shell::WindowBuilder(label, "page.html")); !made)
                return std::unexpected(made.error());
            views += (i ? "," : "") + ("\"" + label + "\":\"" + host->view_url(label) + "\"");
        }
        std::cout << "{\"raw\":" << raw.port() << ",\"views\":{" << views << "}}" << std::endl;
        shell::spawn_detached("stdin_watch", [app] {
            std::string line;
            while (std::getline(std::cin, line)) {}
            app.exit(0);
        });
        return {};
    };
    auto app = shell::App::build(std::move(config));
    if (!app) {
        std::fprintf(stderr, "%s\n", app.error().c_str());
        return 1;
    }
    const int code = app->run();
    host->stop();
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
    return code;
}
