// The hit-test tick and the desktop-items worker's pass at rest (their share of a core is
// time per tick / period), and one full read of a Desktop folder of 2000 files.
//   build/<preset>/bench/desk/bench_desk_loops
#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "desk/desk_icons.hpp"
#include "desk/desk_items.hpp"
#include "desk/hit_state.hpp"
#include "desk/hit_test.hpp"
#include "platform/stand-in/control.hpp"
#include "shell/handle.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvane;

// A fresh stand-in root with two monitors and `files` files in the user's Desktop folder.
struct Desk {
    fs::path root;
    explicit Desk(int files) {
        root = fs::temp_directory_path() / ("kvbench-desk-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root);
        std::ofstream(root / "monitors.json")
            << R"({"monitors":[{"x":0,"y":0,"width":2560,"height":1440},{"x":2560,"y":0,"width":1920,"height":1080}]})";
        ::setenv("KELVANE_SIM_ROOT", root.c_str(), 1);
        platform::standin::reset();
        const fs::path dir = platform::standin::user_desktop_dir();
        for (int i = 0; i < files; ++i) std::ofstream(dir / ("Документ " + std::to_string(i) + ".txt")) << "x";
    }
    ~Desk() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

void BM_HitTestTickAtRest(benchmark::State& st) {
    Desk desk(0);
    desk::HitState hits;
    for (int i = 0; i < 2; ++i) {
        desk::hit_state_insert(hits, "desktop-" + std::to_string(i), platform::HWND{std::uintptr_t(10 + i)}, i * 2560,
                               0);
        desk::with_hit_entries(hits, [&](auto& e) {
            e["desktop-" + std::to_string(i)].regions.assign(40, desk::HitRegion{100, 100, 80, 90});
        });
    }
    shell::ShellHandle app;
    desk::HitTestMemory memory;
    desk::hit_test_tick(app, memory, hits);  // the first tick evaluates
    for (auto _ : st) desk::hit_test_tick(app, memory, hits);
    // Time per tick over the 30 ms period, in percent of one core.
    st.counters["core_share_pct"] =
        benchmark::Counter(desk::kHitTestPeriod.count() * 1e-3 / 100,
                           benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_HitTestTickAtRest);

void BM_HitTestTickMoving(benchmark::State& st) {
    Desk desk(0);
    desk::HitState hits;
    desk::hit_state_insert(hits, "desktop-0", platform::HWND{10}, 0, 0);
    desk::with_hit_entries(hits, [&](auto& e) {
        e["desktop-0"].regions.assign(40, desk::HitRegion{100, 100, 80, 90});
    });
    desk::HitTestMemory memory;
    int x = 0;
    for (auto _ : st) {
        desk::HitTestInput in;
        in.cursor = platform::POINT{x++ % 1000, 300};
        in.take_dirty = [] { return false; };
        benchmark::DoNotOptimize(desk::hit_test_step(memory, in, hits));
    }
}
BENCHMARK(BM_HitTestTickMoving);

void BM_DeskItemsPassAtRest(benchmark::State& st) {
    Desk desk(20);
    using Clock = desk::DeskIconsWorker::Clock;
    Clock::time_point now = Clock::now();
    desk::DeskIconsWorker worker(
        std::make_shared<desk::DeskIconsChannel>(),
        {[&] { return now; },
         [&](std::chrono::milliseconds t) {
             now += t;  // the pass's 250 ms wait, without waiting
             return false;
         },
         [](desk::FolderViewCache& c) { return desk::read_desktop_items(c); }, [](const base::Json&) {}});
    worker.start();
    for (int i = 0; i < 4; ++i) worker.pass();  // past the first read
    // Includes the full re-read every 120 s (one pass in 480).
    for (auto _ : st) worker.pass();
    st.counters["core_share_pct"] =
        benchmark::Counter(0.25 / 100, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_DeskItemsPassAtRest);

void BM_ReadDesktopItems2000(benchmark::State& st) {
    Desk desk(2000);
    desk::FolderViewCache cache;
    std::size_t n = 0;
    for (auto _ : st) {
        auto items = desk::read_desktop_items(cache);
        if (!items) {
            st.SkipWithError(items.error().c_str());
            break;
        }
        n = items->items.size();
        benchmark::DoNotOptimize(desk::desk_items_json(*items));
    }
    st.counters["items"] = static_cast<double>(n);
}
BENCHMARK(BM_ReadDesktopItems2000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
