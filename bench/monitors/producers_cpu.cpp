// The three machine producers' share of one core: their real threads run for a while on
// this machine (the sampler every second, the VPN producer every 5 s, the top-processes
// watch idle and then kept on as an open popup keeps it) and the process's own processor
// time is compared with the wall time.
//   build/release/bench/monitors/bench_monitors_cpu [seconds=60] [stats,vpn,procs]
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "monitors/processes.hpp"
#include "monitors/stats.hpp"
#include "monitors/vpn.hpp"
#include "platform/stand-in/control.hpp"
#include "shell/handle.hpp"
#include "shell/spawn.hpp"
#include "state/hub.hpp"

namespace {

using namespace kelvane;
using Clock = std::chrono::steady_clock;

// Events go nowhere; the hub still compares and stores every value.
class QuietShell : public shell::ShellCore {
public:
    void emit_all(std::string_view, const nlohmann::json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
};

double cpu_seconds() {
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
           static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
}

// Percent of one core used over `seconds`, calling `during` every 3 s.
template <class F>
double share(int seconds, F during) {
    const double cpu0 = cpu_seconds();
    const auto t0 = Clock::now();
    for (int s = 0; s < seconds; s += 3) {
        during();
        std::this_thread::sleep_for(std::chrono::seconds(std::min(3, seconds - s)));
    }
    const double wall = std::chrono::duration<double>(Clock::now() - t0).count();
    return (cpu_seconds() - cpu0) / wall * 100;
}

}  // namespace

int main(int argc, char** argv) {
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 60;
    // Which producers run: "stats,vpn,procs" (all three) unless told otherwise.
    const std::string which = argc > 2 ? argv[2] : "stats,vpn,procs";
    const auto root = std::filesystem::temp_directory_path() / ("kvbench-cpu-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("KELVANE_SIM_ROOT", root.c_str(), 1);
    platform::standin::reset();

    const double base = share(seconds, [] {});
    shell::ShellHandle app(std::make_shared<QuietShell>());
    if (which.find("stats") != std::string::npos)
        shell::spawn_detached("stats_thread", [app] { monitors::stats_thread(app); });
    if (which.find("vpn") != std::string::npos)
        shell::spawn_detached("vpn_thread", [app] { monitors::vpn_thread(app); });
    if (which.find("procs") != std::string::npos)
        shell::spawn_detached("procs_thread", [app] { monitors::procs_thread(app); });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // past the first cycles
    const double idle = share(seconds, [] {});
    const double watched = share(seconds, [] { monitors::procs_watch(); });
    std::printf("processes alone:                          %.3f %% of a core\n", base);
    std::printf("with the three producers (watch idle):    %.3f %% of a core (producers %.3f %%)\n", idle, idle - base);
    std::printf("with the top-processes watch kept on:     %.3f %% of a core (producers %.3f %%)\n", watched,
                watched - base);
    std::printf("sys-stats published: %s\n", state::hub_get("sys-stats").is_null() ? "no" : "yes");
    std::error_code ec;
    std::filesystem::remove_all(root, ec);
    std::fflush(stdout);
    std::_Exit(0);  // the producer threads never end
}
