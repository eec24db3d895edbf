// Start-up time of the program on two stand-in monitors, native side only (no browser):
// from starting the process to the end of its setup step, when every window exists and
// `settings` has been published. The probe program reports the moment itself.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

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

void BM_StartupTwoMonitors(benchmark::State& state) {
    const fs::path root = fs::temp_directory_path() / ("kvbench" + std::to_string(::getpid()));
    for (auto _ : state) {
        fs::remove_all(root);
        fs::create_directories(root / "sim");
        fs::create_directories(root / "appdata");
        write(root / "sim" / "monitors.json", R"({"monitors":[{"x":0,"y":0,"width":2560,"height":1440,"scale":1.25},)"
                                              R"({"x":2560,"y":0,"width":1920,"height":1080,"scale":1.0}]})");
        const std::string out = (root / "done").string();
        std::vector<std::string> env = {"KELVANE_SIM_ROOT=" + (root / "sim").string(),
                                        "APPDATA=" + (root / "appdata").string(), "KELVANE_HOST_PORT=0",
                                        "KELVANE_PROBE_OUT=" + out};
        for (char** e = environ; *e; ++e) {
            const std::string v = *e;
            if (v.rfind("KELVANE_", 0) != 0 && v.rfind("APPDATA=", 0) != 0) env.push_back(v);
        }
        std::vector<char*> envp;
        for (auto& v : env) envp.push_back(v.data());
        envp.push_back(nullptr);
        std::string program = KELVANE_STARTUP_PROBE;
        char* argv[] = {program.data(), nullptr};

        const long long start = now_ns();
        pid_t pid = 0;
        if (posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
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

BENCHMARK(BM_StartupTwoMonitors)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
