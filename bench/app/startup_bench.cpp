// Start-up time of the program on two stand-in monitors, native side only (no browser):
// - from starting the process to the end of its setup step, when every window exists,
//   `settings` has been published and every worker has started (the probe program reports
//   the moment itself);
// - from starting the program itself to its screen's address in sim/screen-url, which is
//   what a browser waits for before it can load any view.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;

long long now_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void write(const fs::path& p, const std::string& text) {
    std::ofstream out(p, std::ios::trunc);
    out << text;
}

// A fresh stand-in desktop with two monitors and an empty data folder under `root`.
void fresh_desktop(const fs::path& root) {
    fs::remove_all(root);
    fs::create_directories(root / "sim");
    fs::create_directories(root / "appdata");
    write(root / "sim" / "monitors.json", R"({"monitors":[{"x":0,"y":0,"width":2560,"height":1440,"scale":1.25},)"
                                          R"({"x":2560,"y":0,"width":1920,"height":1080,"scale":1.0}]})");
}

// This process's environment for the program on the desktop under `root`, plus `more`.
std::vector<std::string> program_env(const fs::path& root, std::vector<std::string> more) {
    std::vector<std::string> env = {"KELVANE_SIM_ROOT=" + (root / "sim").string(),
                                    "APPDATA=" + (root / "appdata").string(), "KELVANE_HOST_PORT=0"};
    // Nothing leaves the machine: every proxy is a closed loopback port (a request for any
    // other address fails at once), loopback is reached directly, updates are asked of loopback.
    static const std::vector<std::string> proxies = {"https_proxy", "HTTPS_PROXY", "http_proxy",
                                                     "ALL_PROXY",   "all_proxy"};
    static const std::vector<std::string> direct = {"NO_PROXY", "no_proxy"};
    for (const auto& name : proxies) env.push_back(name + "=http://127.0.0.1:9");
    for (const auto& name : direct) env.push_back(name + "=127.0.0.1,localhost,::1");
    const char* update = std::getenv("KELVANE_UPDATE_URL");
    env.push_back(std::string("KELVANE_UPDATE_URL=") + (update && *update ? update : "https://127.0.0.1:9/"));
    for (auto& m : more) env.push_back(std::move(m));
    for (char** e = environ; *e; ++e) {
        const std::string v = *e;
        const auto name = v.substr(0, v.find('='));
        if (v.rfind("KELVANE_", 0) == 0 || v.rfind("APPDATA=", 0) == 0) continue;
        if (std::find(proxies.begin(), proxies.end(), name) != proxies.end()) continue;
        if (std::find(direct.begin(), direct.end(), name) != direct.end()) continue;
        env.push_back(v);
    }
    return env;
}

bool spawn(const std::string& program, std::vector<std::string> env, pid_t& pid) {
    std::vector<char*> envp;
    for (auto& v : env) envp.push_back(v.data());
    envp.push_back(nullptr);
    std::string path = program;
    char* argv[] = {path.data(), nullptr};
    return posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, envp.data()) == 0;
}

void BM_StartupTwoMonitors(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kvbench" + std::to_string(::getpid()));
    for (auto _ : state) {
        fresh_desktop(root);
        const std::string out = (root / "done").string();
        auto env = program_env(root, {"KELVANE_PROBE_OUT=" + out});

        const long long start = now_ns();
        pid_t pid = 0;
        if (!spawn(KELVANE_STARTUP_PROBE, std::move(env), pid)) {
            state.SkipWithError("cannot start the probe");
            break;
        }
        int status = 0;
        waitpid(pid, &status, 0);
        std::ifstream in(out);
        long long done = 0;
        if (!(in >> done) || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError("the probe did not finish its setup step");
            break;
        }
        state.SetIterationTime(static_cast<double>(done - start) / 1e9);
    }
    fs::remove_all(root);
}

// The program's address file appears by a rename into sim/: the moment inotify reports
// it is the moment a watching browser could have it.
void BM_StartupToScreenAddress(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kvbench-addr" + std::to_string(::getpid()));
    // KELVANE_BENCH_PROGRAM names another build of the program, to compare with in one run.
    const char* other = std::getenv("KELVANE_BENCH_PROGRAM");
    const std::string program = other && *other ? other : KELVANE_PROGRAM;
    for (auto _ : state) {
        fresh_desktop(root);
        const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
        if (watch < 0 || inotify_add_watch(watch, (root / "sim").c_str(), IN_MOVED_TO | IN_CLOSE_WRITE) < 0) {
            state.SkipWithError("cannot watch the stand-in folder");
            break;
        }
        const long long start = now_ns();
        pid_t pid = 0;
        if (!spawn(program, program_env(root, {}), pid)) {
            close(watch);
            state.SkipWithError("cannot start the program");
            break;
        }
        long long seen = 0;
        alignas(inotify_event) char buf[4096];
        while (!seen && now_ns() - start < 20'000'000'000LL) {
            pollfd p{watch, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0) {
                if (waitpid(pid, nullptr, WNOHANG) == pid) break;
                continue;
            }
            const ssize_t n = read(watch, buf, sizeof buf);
            const long long at = now_ns();
            for (ssize_t off = 0; n > 0 && off < n;) {
                const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
                if (ev->len && std::strcmp(ev->name, "screen-url") == 0) seen = at;
                off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
            }
        }
        close(watch);
        // The orderly exit path, as the tray's quit: the next start finds a clean desktop.
        ::kill(pid, SIGTERM);
        int status = 0;
        waitpid(pid, &status, 0);
        if (!seen) {
            state.SkipWithError("the program published no screen address");
            break;
        }
        state.SetIterationTime(static_cast<double>(seen - start) / 1e9);
    }
    fs::remove_all(root);
}

BENCHMARK(BM_StartupToScreenAddress)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

BENCHMARK(BM_StartupTwoMonitors)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
