// The auto-hide tick runs every 30 ms for as long as the program lives: with six bars and
// a pointer at rest it must allocate nothing (the registry copy reuses its storage); only a
// publish may build its topic name.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <new>
#include <string>

#include "bar/app_bars.hpp"
#include "bar/autohide.hpp"
#include "platform/window.hpp"

#include <unistd.h>

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace kelvane::bar {
namespace {

namespace pf = kelvane::platform;
using namespace std::chrono_literals;

// Six auto bars: two rows of three monitors, so the lower row has sticky lines.
void register_six_bars() {
    static bool done = false;
    if (done) return;
    done = true;
    const auto root = std::filesystem::temp_directory_path() / ("kvbench-bar-" + std::to_string(::getpid()));
    std::filesystem::create_directories(root);
    ::setenv("KELVANE_SIM_ROOT", root.c_str(), 1);
    for (int i = 0; i < 6; ++i) {
        const int x = (i % 3) * 1920, y = (i / 3) * 1080 - 1080;
        AppBarEntry e;
        e.label = "bar-" + std::to_string(i);
        e.monitor = {x, y, x + 1920, y + 1080};
        e.bar = {x + 10, y + 6, x + 1910, y + 46};
        e.height = 40;
        e.top = 6;
        e.side = 10;
        e.bottom = 6;
        add_app_bar(e);
    }
}

// Registry copy and the decisions, the pointer resting in a sticky zone.
void BM_AutohideStepSixBars(benchmark::State& state) {
    register_six_bars();
    AutohideThreadState st;
    SteadyTime now{};
    auto tick = [&] {
        now += kAutohideTick;
        snapshot_app_bars_into(st.bars);
        AutohideInput in;
        in.now = now;
        in.pointer = {2500, 40};
        in.bars = &st.bars;
        in.foreground = pf::RECT{100, 100, 900, 700};
        autohide_step(in, st.memory, st.actions);
        benchmark::DoNotOptimize(st.actions.in_zone);
    };
    tick();  // the first tick sizes the reused buffers
    const long before = g_allocations.load();
    for (auto _ : state) tick();
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AutohideStepSixBars);

// The whole tick as the thread runs it on the stand-in: pointer, foreground, registry,
// decisions, sticky lines; nothing published while the pointer rests.
void BM_AutohideTickSixBars(benchmark::State& state) {
    register_six_bars();
    auto app = shell::ShellHandle{};
    AutohideThreadState st;
    SteadyTime now{};
    now += kAutohideTick;
    autohide_tick(app, st, now);
    const long before = g_allocations.load();
    for (auto _ : state) {
        now += kAutohideTick;
        benchmark::DoNotOptimize(autohide_tick(app, st, now));
    }
    state.counters["allocations"] =
        benchmark::Counter(static_cast<double>(g_allocations.load() - before), benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_AutohideTickSixBars);

}  // namespace
}  // namespace kelvane::bar

BENCHMARK_MAIN();
