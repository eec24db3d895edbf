// One Claude poll cycle against the local TLS server (usage/tls_server.hpp): settings read,
// own token read and unprotected, the HTTPS request on the kept connection, the answer
// parsed and published. The CPU column is this process's share (the server is another
// process); the target is under 5 ms per cycle.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>

#include <unistd.h>

#include <benchmark/benchmark.h>

#include "platform/https.hpp"
#include "state/settings_file.hpp"
#include "usage/claude_commands.hpp"
#include "usage/claude_poller.hpp"
#include "usage/tls_server.hpp"

namespace {

namespace fs = std::filesystem;
using namespace kelvane;

struct World {
    fs::path root;
    std::unique_ptr<usagetest::TlsServer> server;
    World() {
        root = fs::temp_directory_path() / ("kelvane-bench-usage-" + std::to_string(::getpid()));
        fs::remove_all(root);
        fs::create_directories(root / "sim");
        fs::create_directories(root / "appdata" / "Kelvane");
        ::setenv("KELVANE_SIM_ROOT", (root / "sim").c_str(), 1);
        ::setenv("APPDATA", (root / "appdata").c_str(), 1);
        std::ofstream(root / "appdata" / "Kelvane" / "settings.json")
            << R"({"claude":{"source":"token","interval":5}})";
        server = std::make_unique<usagetest::TlsServer>();
        usage::detail::set_claude_endpoint_for_tests(server->base_url());
        // The stand-in trusts the test CA through its certificate store.
        fs::create_directories(root / "sim" / "certs");
        fs::copy_file(server->ca_file(), root / "sim" / "certs" / "test-ca.pem");
        (void)usage::claude_set_token("ok");
    }
    ~World() {
        server.reset();
        std::error_code ec;
        fs::remove_all(root, ec);
    }
};

World& world() {
    static World w;
    return w;
}

void BM_ClaudeCycleOverKeptConnection(benchmark::State& state) {
    if (!world().server->ok()) {
        state.SkipWithError("no local TLS server");
        return;
    }
    usage::PollerEnv env = usage::claude_env(shell::ShellHandle());
    auto now = usage::PollClock::now();
    env.now = [&now] { return now; };
    usage::PollerState st;
    st.next_fetch = st.not_before = now;
    usage::claude_cycle(st, env);  // the connection and TLS session are made here
    for (auto _ : state) {
        now += std::chrono::minutes(6);
        auto out = usage::claude_cycle(st, env);
        benchmark::DoNotOptimize(out);
    }
    if (!st.last || st.last->error) state.SkipWithError("the cycle failed");
}
BENCHMARK(BM_ClaudeCycleOverKeptConnection)->Unit(benchmark::kMillisecond)->Iterations(200);

// The request alone, with a count of the connections the client opened.
void BM_HttpsGetOverKeptConnection(benchmark::State& state) {
    if (!world().server->ok()) {
        state.SkipWithError("no local TLS server");
        return;
    }
    platform::HttpsClient client;
    platform::HttpsRequest r;
    r.url = world().server->base_url() + "/api/oauth/usage";
    r.headers = {{"Authorization", "Bearer ok"}};
    for (auto _ : state) {
        auto answer = client.get(r);
        benchmark::DoNotOptimize(answer);
    }
    state.counters["connections"] = static_cast<double>(client.connections_opened());
}
BENCHMARK(BM_HttpsGetOverKeptConnection)->Unit(benchmark::kMillisecond)->Iterations(200);

// A cycle that only republishes while the next request is not due.
void BM_ClaudeCycleWaiting(benchmark::State& state) {
    usage::PollerEnv env = usage::claude_env(shell::ShellHandle());
    auto now = usage::PollClock::now();
    env.now = [&now] { return now; };
    usage::PollerState st;
    st.next_fetch = st.not_before = now + std::chrono::hours(1);
    for (auto _ : state) benchmark::DoNotOptimize(usage::claude_cycle(st, env));
}
BENCHMARK(BM_ClaudeCycleWaiting)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
