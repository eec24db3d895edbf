// The mixer and the idle audio threads over the stand-in's audio model:
// - `mixer_apps` over 3 outputs with 40 sessions each (the executables' names cached after
//   the first call, as the volume panel's 1.5 s refresh finds them); target under 1 ms;
// - with nothing playing, the processor time of the two volume threads and the media thread
//   over 60 s, as a share of one core (`core_share`); target under 0.0005 (0.05 %).
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <thread>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "media/media_sessions.hpp"
#include "media/mixer.hpp"
#include "media/volume.hpp"
#include "platform/stand-in/audio_control.hpp"
#include "platform/stand-in/control.hpp"
#include "state/hub.hpp"
#include "support/recording_shell.hpp"

namespace {

namespace fs = std::filesystem;
namespace standin = kelvane::platform::standin;
using namespace kelvane;
using nlohmann::json;

struct AudioWorld {
    fs::path root;
    AudioWorld() {
        root = fs::temp_directory_path() / ("kelvane-bench-audio-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "sim");
        fs::create_directories(root / "appdata" / "Kelvane");
        ::setenv("KELVANE_SIM_ROOT", (root / "sim").c_str(), 1);
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        standin::reset();
        state::detail::hub_reset_for_tests();
    }
    ~AudioWorld() {
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

AudioWorld& world() {
    static AudioWorld w;
    return w;
}

// Three outputs, 40 sessions each: the same 30 programs on every output (so rows merge),
// ten of each output's own, and the system sounds.
json mixer_fixture() {
    json devices = json::array();
    const char* names[] = {"Динамики (Realtek Audio)", "Наушники (USB Audio)", "Монитор (HDMI)"};
    const char* ids[] = {"spk", "usb", "hdmi"};
    for (int d = 0; d < 3; ++d) {
        json sessions = json::array();
        for (int i = 0; i < 39; ++i) {
            const std::string exe = i < 30
                                        ? "C:\\Apps\\Shared" + std::to_string(i) + "\\app" + std::to_string(i) + ".exe"
                                        : "C:\\Apps\\Own" + std::to_string(d) + "\\own" + std::to_string(i) + ".exe";
            sessions.push_back({{"exe", exe}, {"state", (i + d) % 3 == 0 ? 1 : 0}, {"level", (i % 10) / 10.0}});
        }
        sessions.push_back({{"system", true}, {"level", 1.0}});
        devices.push_back({{"id", ids[d]}, {"name", names[d]}, {"form", 1}, {"level", 0.5}, {"sessions", sessions}});
    }
    return {{"devices", devices}, {"default", "spk"}};
}

void BM_MixerAppsThreeOutputsFortySessions(benchmark::State& state) {
    (void)world();
    standin::set_audio_fixture(mixer_fixture());
    standin::flush_audio_notifications();
    auto first = media::mixer_apps();  // the names are read and cached here
    if (first.size() != 30 + 3 * 9 + 1) state.SkipWithError("unexpected rows");
    for (auto _ : state) {
        auto apps = media::mixer_apps();
        benchmark::DoNotOptimize(apps);
    }
    state.counters["rows"] = double(first.size());
}
BENCHMARK(BM_MixerAppsThreeOutputsFortySessions)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

double thread_cpu_seconds(std::thread& t) {
    clockid_t clock{};
    if (pthread_getcpuclockid(t.native_handle(), &clock) != 0) return 0;
    timespec ts{};
    ::clock_gettime(clock, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

void BM_IdleAudioThreads(benchmark::State& state) {
    (void)world();
    // Two outputs, nothing playing.
    standin::set_audio_fixture(
        {{"devices",
          {{{"id", "spk"}, {"name", "Speakers"}, {"form", 1}, {"level", 0.5}, {"sessions", json::array()}},
           {{"id", "usb"}, {"name", "Headphones"}, {"form", 3}, {"level", 0.3}, {"sessions", json::array()}}}},
         {"default", "spk"}});
    standin::set_media_fixture({{"sessions", json::array()}});
    standin::flush_audio_notifications();
    auto shell = std::make_shared<testsupport::RecordingShell>();
    shell::ShellHandle app(shell);
    for (auto _ : state) {
        media::volume_tx().reset();
        media::music_volume_tx().reset();
        media::detail::media_reset_for_tests();
        std::thread threads[3] = {std::thread([app] { media::volume_thread(app, false); }),
                                  std::thread([app] { media::volume_thread(app, true); }),
                                  std::thread([app] { media::media_thread(app); })};
        // Past their start: the devices opened, the first publications made.
        std::this_thread::sleep_for(std::chrono::seconds(2));
        double cpu0[3];
        for (int i = 0; i < 3; ++i) cpu0[i] = thread_cpu_seconds(threads[i]);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(std::chrono::seconds(state.range(0)));
        double each[3], cpu = 0;
        for (int i = 0; i < 3; ++i) cpu += each[i] = thread_cpu_seconds(threads[i]) - cpu0[i];
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.counters["volume_ms"] = each[0] * 1000;
        state.counters["music_ms"] = each[1] * 1000;
        state.counters["media_ms"] = each[2] * 1000;
        media::volume_tx().reset();
        media::music_volume_tx().reset();
        media::media_tx().reset();
        for (auto& t : threads) t.join();
        state.counters["core_share"] = cpu / wall;
        state.counters["cpu_ms"] = cpu * 1000;
    }
}
BENCHMARK(BM_IdleAudioThreads)->Arg(60)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
