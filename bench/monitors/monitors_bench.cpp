// One pass of the top-processes watch (refresh and lists) over 1000 processes, scripted
// and real, and one cycle of the statistics sampler and of the VPN producer.
//   build/release/bench/monitors/bench_monitors
#include <benchmark/benchmark.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "monitors/processes.hpp"
#include "monitors/stats.hpp"
#include "monitors/vpn.hpp"
#include "platform/machine.hpp"
#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "shell/handle.hpp"

namespace {

namespace fs = std::filesystem;
namespace pf = kelvane::platform;
using namespace kelvane;

// 1000 processes of 60 executables, each using a little more processor time every pass.
struct ScriptedTable {
    // Process ids run from 8 to 4004 in steps of 4, and the 60 names repeat, so 16 or 17 processes
    // share each name.
    std::vector<pf::PROCESSENTRY32W> entries;
    std::uint64_t now = 1;
    std::uint64_t pass = 0;
    ScriptedTable() {
        for (pf::DWORD i = 0; i < 1000; ++i)
            entries.push_back({4 * i + 8, "program" + std::to_string(i % 60) + ".exe"});
    }
    // The functions capture `this`, so the table has to outlive the reader and stay where it is.
    // Changing `pass` and `now` between refreshes is what moves the script on.
    monitors::ProcessSources sources() {
        // Each snapshot copies the 1000 entries, and that copy is part of the measured pass.
        return monitors::ProcessSources{
            .snapshot = [this] { return std::optional(entries); },
            .counters = [this](pf::DWORD pid) -> std::optional<pf::PROCESS_COUNTERS> {
                // The second value grows by the same step every pass: for pid 8 it is 8000 after
                // one pass and 16000 after two. For a pid divisible by 13, such as 52, it stays 0.
                return pf::PROCESS_COUNTERS{{7, pass * (pid % 13) * 1000, pass * 10}, 4096ull * pid};
            },
            .image_path = [](pf::DWORD pid) -> std::optional<std::string> {
                return "C:\\Program Files\\Vendor\\program" + std::to_string(pid) + ".exe";
            },
            .now_100ns = [this] { return now; },
        };
    }
};

void BM_ProcsPassScripted1000(benchmark::State& state) {
    ScriptedTable t;
    monitors::ProcessReader reader(t.sources(), 8);
    // A first reading outside the timing, so every measured pass has an earlier one behind it.
    reader.refresh();
    for (auto _ : state) {
        ++t.pass;
        // 15,000,000 units of 100 ns put 1.5 s of scripted time between passes, however fast the
        // loop runs.
        t.now += 15'000'000;
        reader.refresh();
        auto lists = monitors::build_top_lists(reader.processes(), 8);
        benchmark::DoNotOptimize(monitors::top_processes_json(lists, 8));
    }
}
BENCHMARK(BM_ProcsPassScripted1000)->Unit(benchmark::kMillisecond);

// The real /proc, topped up to 1000 processes with sleeping children of this bench.
void BM_ProcsPassMachine1000(benchmark::State& state) {
    std::vector<pf::DWORD> children;
    const auto count = [] {
        return pf::CreateToolhelp32Snapshot().value_or(std::vector<pf::PROCESSENTRY32W>{}).size();
    };
    // Processes are counted once and then assumed to grow by one per child. With 1000 or more
    // already running none is started; if a start fails the pass runs over fewer, and the
    // `processes` counter shows how many there were.
    for (std::size_t have = count(); have < 1000; ++have) {
        auto pid = pf::start_process({{"sleep", "300"}});
        if (!pid) break;
        children.push_back(*pid);
    }
    const pf::DWORD n = monitors::logical_processors();
    monitors::ProcessReader reader(monitors::ProcessSources::from_machine(), n);
    reader.refresh();
    for (auto _ : state) {
        reader.refresh();
        auto lists = monitors::build_top_lists(reader.processes(), n);
        benchmark::DoNotOptimize(monitors::top_processes_json(lists, n));
    }
    state.counters["processes"] = static_cast<double>(reader.processes().size());
    // All children are killed before the first wait, so they end side by side. The library may
    // call this function again, and the waits come before that call counts processes anew.
    for (auto pid : children) ::kill(static_cast<pid_t>(pid), SIGKILL);
    for (auto pid : children) pf::wait_for_process(pid, 5000);
}
BENCHMARK(BM_ProcsPassMachine1000)->Unit(benchmark::kMillisecond);

void BM_StatsTickMachine(benchmark::State& state) {
    // One sampler serves all iterations, so whatever it keeps from one tick is there for the next;
    // the ticks follow each other without a pause.
    monitors::StatsSampler sampler(monitors::StatsSources::from_machine());
    for (auto _ : state) benchmark::DoNotOptimize(sampler.tick());
}
BENCHMARK(BM_StatsTickMachine)->Unit(benchmark::kMicrosecond);

void BM_VpnCycleMachine(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kvbench-vpn-" + std::to_string(::getpid()));
    // Made anew on every call, since the end of the function removes it. The process id in the
    // name keeps two runs at once apart.
    fs::create_directories(root);
    ::setenv("KELVANE_SIM_ROOT", root.c_str(), 1);
    pf::standin::reset();
    // A handle made without a shell, so the cycle is timed with no window or event receiver behind
    // it.
    shell::ShellHandle none;
    for (auto _ : state) monitors::vpn_cycle(none);
    // With an error code, a failed removal does not throw and the result already measured is kept.
    std::error_code ec;
    fs::remove_all(root, ec);
}
BENCHMARK(BM_VpnCycleMachine)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
