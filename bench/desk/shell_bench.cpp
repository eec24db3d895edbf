// The shell thread's costs on the stand-in: a desk_edit_name round trip (post, run on the
// shell thread, answer back to the waiting thread), the first post (thread and hidden window
// made on the way), and a desk_delete of 500 files, which must stay one file operation.
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "desk/desk_state.hpp"
#include "desk/shell_ops.hpp"
#include "desk/shell_thread.hpp"
#include "platform/stand-in/control.hpp"

namespace {

namespace fs = std::filesystem;
namespace desk = kelvane::desk;
namespace standin = kelvane::platform::standin;

std::string fresh_root() {
    char tmpl[] = "/tmp/kelvane-shell-bench-XXXXXX";
    const std::string root = ::mkdtemp(tmpl) ? tmpl : "/tmp/kelvane-shell-bench";
    ::setenv("KELVANE_SIM_ROOT", root.c_str(), 1);
    standin::reset(true);
    return root;
}

std::string desktop_file(const std::string& name) {
    const fs::path p = fs::path(standin::user_desktop_dir()) / name;
    std::ofstream(p) << "x";
    return p.string();
}

void BM_EditNameRoundTrip(benchmark::State& state) {
    const std::string root = fresh_root();
    const std::string item = desktop_file("Отчёт.txt");
    (void)desk::desk_edit_name(item);  // the thread exists before the first measured round trip
    for (auto _ : state) benchmark::DoNotOptimize(desk::desk_edit_name(item));
    desk::detail::reset_for_tests();
    fs::remove_all(root);
}
BENCHMARK(BM_EditNameRoundTrip)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FirstPost(benchmark::State& state) {
    const std::string root = fresh_root();
    for (auto _ : state) {
        desk::detail::reset_for_tests();
        benchmark::DoNotOptimize(desk::run_shell_job<int>([](kelvane::platform::HWND) { return 1; }, 0));
    }
    desk::detail::reset_for_tests();
    fs::remove_all(root);
}
BENCHMARK(BM_FirstPost)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_Delete500Files(benchmark::State& state) {
    const std::string root = fresh_root();
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::string> ids;
        for (int i = 0; i < 500; ++i) ids.push_back(desktop_file("f" + std::to_string(i) + ".txt"));
        standin::clear_recorded_calls();
        state.ResumeTiming();
        if (!desk::desk_delete(ids, true)) state.SkipWithError("the deletion failed");
        state.PauseTiming();
        std::size_t calls = 0;
        for (const auto& c : standin::recorded_calls()) calls += c.name == "SHFileOperationW";
        if (calls != 1) state.SkipWithError("not one file operation");
        state.ResumeTiming();
    }
    fs::remove_all(root);
}
BENCHMARK(BM_Delete500Files)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
