// A main-thread job round trip: another thread hands an empty job to the main loop and
// waits for it (run_on_main_wait), next to a bare condition-variable ping-pong between
// two threads as the floor that any hand-over between threads pays.
#include <benchmark/benchmark.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "shell/app.hpp"

namespace {

using namespace kelvane::shell;

// The shell's main loop on a thread of its own, for as long as the benchmark runs.
class LoopThread {
public:
    LoopThread() {
        std::promise<ShellHandle> ready;
        thread_ = std::thread([&] {
            AppConfig config;
            config.info = {"bench", "0", "bench.shell"};
            auto app = App::build(std::move(config));
            ready.set_value(app->handle());
            app->run();
        });
        handle_ = ready.get_future().get();
    }
    ~LoopThread() {
        handle_.exit(0);
        thread_.join();
    }
    const ShellHandle& handle() const { return handle_; }

private:
    std::thread thread_;
    ShellHandle handle_;
};

void BM_RunOnMainWait(benchmark::State& state) {
    LoopThread loop;
    int counter = 0;
    for (auto _ : state) {
        auto r = loop.handle().run_on_main_wait([&] { ++counter; });
        if (!r) state.SkipWithError(r.error().c_str());
    }
    benchmark::DoNotOptimize(counter);
}
BENCHMARK(BM_RunOnMainWait)->UseRealTime();

void BM_CallOnMainWithResult(benchmark::State& state) {
    LoopThread loop;
    int counter = 0;
    for (auto _ : state) {
        auto r = loop.handle().call_on_main([&] { return ++counter; });
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_CallOnMainWithResult)->UseRealTime();

void BM_CondvarPingPong(benchmark::State& state) {
    std::mutex m;
    std::condition_variable cv;
    std::uint64_t asked = 0, done = 0;
    bool stop = false;
    std::thread server([&] {
        std::unique_lock lock(m);
        for (;;) {
            cv.wait(lock, [&] { return stop || asked > done; });
            if (stop) return;
            done = asked;
            cv.notify_all();
        }
    });
    for (auto _ : state) {
        std::unique_lock lock(m);
        const auto want = ++asked;
        cv.notify_all();
        cv.wait(lock, [&] { return done >= want; });
    }
    {
        std::lock_guard lock(m);
        stop = true;
    }
    cv.notify_all();
    server.join();
}
BENCHMARK(BM_CondvarPingPong)->UseRealTime();

}  // namespace
