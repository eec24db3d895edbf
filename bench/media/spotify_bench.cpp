// Spotify against the local fake service (tests/media/spotify_fake.hpp):
// - `spotify_track` (the playing item and whether it is saved: two Web API requests) on a
//   pooled client that keeps its TLS connection; the target is under 5 ms per call, and the
//   `connections` counter must stay at 1 however many calls ran;
// - the sign-in's wait for the browser: the listener's accept polls with nobody coming; the
//   `core_share` counter is this thread's processor time over the wall time waited (target:
//   under 0.001, a tenth of a per cent of one core), beside the share of bare sleeps of the
//   same interval on this machine.
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>

#include "media/spotify.hpp"
#include "media/spotify_api.hpp"
#include "media/spotify_login.hpp"
#include "media/spotify_store.hpp"
#include "media/spotify_fake.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvane;

struct World {
    fs::path root;
    std::unique_ptr<mediatest::SpotifyFake> fake;
    World() {
        root = fs::temp_directory_path() / ("kelvane-bench-media-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "sim" / "certs");
        fs::create_directories(root / "appdata" / "Kelvane");
        ::setenv("KELVANE_SIM_ROOT", (root / "sim").c_str(), 1);
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        fake = std::make_unique<mediatest::SpotifyFake>();
        if (!fake->ok()) return;
        fs::copy_file(fake->ca_file(), root / "sim" / "certs" / "test-ca.pem");
        media::detail::set_spotify_endpoints_for_tests(fake->base_url(), fake->base_url());
        media::Store s;
        s.client_id = "client-1";
        s.refresh = "ref-0";
        s.access = "valid";
        s.expires = media::spotify_now() + 3600;
        s.user_id = "user-1";
        media::spotify_store_save(s);
    }
    ~World() {
        fake.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

World& world() {
    static World w;
    return w;
}

double thread_cpu_seconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void BM_SpotifyTrackOnAKeptConnection(benchmark::State& state) {
    if (!world().fake->ok()) {
        state.SkipWithError("no local fake service (openssl or node missing)");
        return;
    }
    auto first = media::spotify_track();  // the connection and TLS session are made here
    if (!first) {
        state.SkipWithError(first.error().c_str());
        return;
    }
    const int before = world().fake->connections();
    for (auto _ : state) {
        auto track = media::spotify_track();
        benchmark::DoNotOptimize(track);
        if (!track) state.SkipWithError(track.error().c_str());
    }
    state.counters["connections"] = world().fake->connections();
    state.counters["new_connections"] = world().fake->connections() - before;
}
BENCHMARK(BM_SpotifyTrackOnAKeptConnection)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_SignInWaitingForTheBrowser(benchmark::State& state) {
    const auto waited = std::chrono::seconds(state.range(0));
    (void)world();  // the stored Client ID
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        media::LoginEnv env;
        env.open_url = [](const std::string&) -> std::expected<void, std::string> { return {}; };
        // The real clock, but the limit comes after `waited` instead of 300 s.
        env.now = [start, waited] {
            const auto now = std::chrono::steady_clock::now();
            return now - start > waited ? now + std::chrono::seconds(301) : now;
        };
        env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
        const double cpu0 = thread_cpu_seconds();
        auto result = media::run_spotify_login(env);
        const double cpu = thread_cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (result || result.error() != "Время входа вышло") state.SkipWithError("the wait did not end by its limit");
        state.counters["core_share"] = cpu / wall;
        state.counters["cpu_ms"] = cpu * 1000;
    }
}
// Seconds waited: a short wait shows the fixed cost of a sign-in's start, 60 s the target.
BENCHMARK(BM_SignInWaitingForTheBrowser)->Arg(3)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The floor under the wait: the same 150 ms sleeps with nothing else, so the share above
// can be told apart from what one wake-up of a thread costs on this machine.
void BM_BareSleepsOfTheSameInterval(benchmark::State& state) {
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        const double cpu0 = thread_cpu_seconds();
        while (std::chrono::steady_clock::now() - start < std::chrono::seconds(state.range(0)))
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
        const double cpu = thread_cpu_seconds() - cpu0;
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["core_share"] = cpu / wall;
    }
}
BENCHMARK(BM_BareSleepsOfTheSameInterval)->Arg(3)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
