// One `echo hi` run of the custom command runner (process, pipes, readers, wait; target under
// 15 ms wall), beside a bare start and end of the same shell, and 20 custom widgets waiting between their runs (target
// under 0.1 % of a core): the widgets run once, then sleep out their interval while the process's CPU time is measured
// over a few seconds.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "custom/custom_commands.hpp"
#include "custom/runner.hpp"
#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvane;

struct Shells {
    fs::path root;
    Shells() {
        root = fs::temp_directory_path() / ("kelvane-bench-custom-" + std::to_string(::getpid()));
        fs::create_directories(root / "System32");
        for (const char* exe : {"cmd.exe", "powershell.exe"}) std::ofstream(root / "System32" / exe) << "";
        ::setenv("SystemRoot", root.c_str(), 1);
        fs::create_directories(root / "sim");
        ::setenv("KELVANE_SIM_ROOT", (root / "sim").c_str(), 1);
        platform::standin::reset();
        ::setenv("KELVANE_UPDATE_URL", "https://127.0.0.1:9/", 1);
    }
    ~Shells() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

Shells& shells() {
    static Shells s;
    return s;
}

void BM_EchoHiRun(benchmark::State& st) {
    shells();
    for (auto _ : st) {
        auto out = custom::run_custom_command("cmd", "echo hi");
        if (out.text != "hi") st.SkipWithError("the run did not print hi");
    }
}
BENCHMARK(BM_EchoHiRun)->Unit(benchmark::kMillisecond)->UseRealTime();

// What a bare process start and end of the same shell costs on this machine, for scale.
void BM_BareShellStart(benchmark::State& st) {
    for (auto _ : st) {
        auto pid = platform::start_process({{"/bin/sh", "-c", ":"}});
        if (!pid)
            st.SkipWithError("no shell");
        else
            (void)platform::wait_for_process(*pid, -1);
    }
}
BENCHMARK(BM_BareShellStart)->Unit(benchmark::kMillisecond)->UseRealTime();

double process_cpu_seconds() {
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) * 1e-6;
}

void BM_TwentyWidgetsWaiting(benchmark::State& st) {
    shells();
    nlohmann::json items = nlohmann::json::array(), right = nlohmann::json::array();
    for (int i = 0; i < 20; ++i) {
        const std::string id = "w" + std::to_string(i);
        items.push_back({{"id", id}, {"shell", "cmd"}, {"command", "echo hi"}, {"interval", 3600}});
        right.push_back("custom:" + id);
    }
    std::atomic<int> ran{0};
    custom::WidgetWorld world = custom::real_widget_world(shell::ShellHandle());
    auto real_run = world.run;
    world.run = [&ran, real_run](const std::string& s, const std::string& c) {
        auto out = real_run(s, c);
        ++ran;
        return out;
    };
    world.publish = [](const std::string&, const custom::CustomOutput&) {};
    custom::custom_start_in(world, items, {{"left", nlohmann::json::array()}, {"right", right}});
    // Every widget has had its first run (the last starts 5.7 s late).
    while (ran.load() < 20) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    double share = 0;
    for (auto _ : st) {
        const double cpu0 = process_cpu_seconds();
        const auto t0 = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(5));
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        share = (process_cpu_seconds() - cpu0) / wall;
    }
    st.counters["core_share_pct"] = share * 100;
    custom::custom_start_in(world, nullptr, nullptr);  // ends them
}
BENCHMARK(BM_TwentyWidgetsWaiting)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
