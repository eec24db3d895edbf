// net_connections over a table of 5000 connections, netlog_read over 10000 new DNS events
// (and again with nothing new), and netlog_blocked over 3000 firewall rules and a hosts file
// of 5000 lines (the Blocked tab; target under 20 ms), on a stand-in root of their own.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <nlohmann/json.hpp>

#include "netlog/app_connections.hpp"
#include "netlog/block_list.hpp"
#include "netlog/dns_log.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/stand-in/admin_control.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/net_control.hpp"

namespace {

namespace fs = std::filesystem;
namespace standin = kelvane::platform::standin;
using namespace kelvane::netlog;

constexpr int kProcesses = 300;
constexpr kelvane::platform::DWORD kFirstPid = 60000;

long minor_faults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

std::int64_t now_ms() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// IPv4 in /proc/net/tcp's hex form (the address bytes as a little-endian word).
std::string hex4(unsigned a, unsigned b, unsigned c, unsigned d, unsigned port) {
    char out[32];
    std::snprintf(out, sizeof out, "%02X%02X%02X%02X:%04X", d, c, b, a, port);
    return out;
}

struct World {
    fs::path root;
    std::int64_t now = now_ms();
    World() {
        root = fs::temp_directory_path() / ("kvnetbench" + std::to_string(kelvane::platform::GetCurrentProcessId()));
        fs::remove_all(root);
        fs::create_directories(root);
        ::setenv("KELVANE_SIM_ROOT", root.c_str(), 1);
        standin::reset(true);
        for (int i = 0; i < kProcesses; ++i)
            standin::add_foreign_process(
                kFirstPid + i,
                "C:\\Program Files\\App" + std::to_string(i % 120) + "\\app" + std::to_string(i % 120) + ".exe",
                1000 + i);
        // 5000 connections (a tenth of them in other states), 1000 distinct remotes.
        const fs::path dir = standin::tcp_fixture_dir();
        fs::create_directories(dir);
        std::ofstream tcp(dir / "tcp"), owners(dir / "owners");
        std::ofstream(dir / "tcp6") << "  sl  local_address rem_address st\n";
        tcp << "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        for (int i = 0; i < 5500; ++i) {
            const unsigned state = i % 11 == 0 ? 0x0A : 0x01;
            tcp << "  " << i << ": " << hex4(192, 168, 1, 5, 40000 + i % 20000) << " "
                << hex4(203, 0, (i / 250) % 4, i % 250, i % 3 ? 443 : 80) << " " << std::hex << (state < 16 ? "0" : "")
                << state << std::dec << " 00000000:00000000 00:00000000 00000000  1000        0 " << 9000 + i
                << " 1 0000000000000000 20 4 30 10 -1\n";
            owners << 9000 + i << " " << kFirstPid + (i * 7) % (kProcesses + 50) << "\n";
        }
        // 10000 DNS answers over 2000 domains in the last 50 minutes.
        standin::set_event_channel(kDnsChannel, true);
        std::ofstream events(standin::event_channel_dir(kDnsChannel) + "/events.jsonl");
        for (int i = 0; i < 10000; ++i) {
            nlohmann::json e = {{"record_id", i + 1},
                                {"event_id", 3008},
                                {"time_ms", now - 50 * 60000 + i * 300},
                                {"pid", kFirstPid + (i * 13) % (kProcesses + 50)},
                                {"data",
                                 {{"QueryName", "Host" + std::to_string(i % 2000) + ".Example.COM."},
                                  {"QueryStatus", i % 17 == 0 ? 9003 : 0},
                                  {"QueryResults", "type:  5 cdn.example.net;203.0." + std::to_string((i / 250) % 4) +
                                                       "." + std::to_string(i % 250) + ";::ffff:198.51.100." +
                                                       std::to_string(i % 200) + ";"}}}};
            events << e.dump() << '\n';
        }
    }
    ~World() { fs::remove_all(root); }
};

World& world() {
    static World w;
    return w;
}

void BM_NetConnections(benchmark::State& state) {
    world();
    std::size_t total = 0;
    for (auto _ : state) {
        auto reply = net_connections();
        total = reply["total"].get<std::size_t>();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["connections"] = static_cast<double>(total);
}
BENCHMARK(BM_NetConnections)->Unit(benchmark::kMillisecond);

// Every iteration starts from a fresh reader state, so it reads all 10000 events.
void BM_NetlogReadNewEvents(benchmark::State& state) {
    const std::int64_t now = world().now;
    std::string reply;
    for (auto _ : state) {
        state.PauseTiming();
        netlog_reset_for_tests();
        state.ResumeTiming();
        reply = read_dns_log(60, now);
        benchmark::DoNotOptimize(reply);
    }
    state.counters["domains"] = static_cast<double>(nlohmann::json::parse(reply)["domains"].size());
}
BENCHMARK(BM_NetlogReadNewEvents)->Unit(benchmark::kMillisecond);

// The same 10000 events with an empty connection table: the log reader's own share.
void BM_NetlogReadNewEventsOnly(benchmark::State& state) {
    const std::int64_t now = world().now;
    const fs::path tcp = fs::path(standin::tcp_fixture_dir()) / "tcp";
    fs::rename(tcp, tcp.string() + ".off");
    for (auto _ : state) {
        state.PauseTiming();
        netlog_reset_for_tests();
        state.ResumeTiming();
        auto reply = read_dns_log(60, now);
        benchmark::DoNotOptimize(reply);
    }
    fs::rename(tcp.string() + ".off", tcp);
}
BENCHMARK(BM_NetlogReadNewEventsOnly)->Unit(benchmark::kMillisecond);

// N answers over N / 5 domains from `base` on, as a file of the DNS channel.
void write_scaled_events(const fs::path& file, int n, std::uint64_t base, std::int64_t now) {
    std::ofstream events(file, std::ios::trunc);
    for (int i = 0; i < n; ++i) {
        nlohmann::json e = {{"record_id", base + static_cast<std::uint64_t>(i)},
                            {"event_id", 3008},
                            {"time_ms", now - 50 * 60000 + static_cast<std::int64_t>(i) * 3000 / (n / 1000)},
                            {"pid", kFirstPid + (i * 13) % (kProcesses + 50)},
                            {"data",
                             {{"QueryName", "Host" + std::to_string(i % (n / 5)) + ".Example.COM."},
                              {"QueryStatus", i % 17 == 0 ? 9003 : 0},
                              {"QueryResults", "type:  5 cdn.example.net;203.0." + std::to_string((i / 250) % 40) +
                                                   "." + std::to_string(i % 250) + ";"}}}};
        events << e.dump() << '\n';
    }
}

// N new answers, read by a reader that has read nothing yet, the event store's own reading
// of its file included: each iteration's file holds other records, so the store reads it
// afresh. 100000 should cost about ten times 10000, and at most twelve times a later read of
// 10000 (below). `faults` counts the pages a read touched for the first time (minor page
// faults), which a first read of many events is made of.
void BM_NetlogReadScaled(benchmark::State& state) {
    const std::int64_t now = world().now;
    const auto n = static_cast<int>(state.range(0));
    const fs::path file = fs::path(standin::event_channel_dir(kDnsChannel)) / "events.jsonl";
    const fs::path kept = file.string() + ".kept";
    fs::rename(file, kept);
    std::uint64_t base = 1;
    long faults = 0;
    for (auto _ : state) {
        state.PauseTiming();
        write_scaled_events(file, n, base, now);
        base += static_cast<std::uint64_t>(n);
        netlog_reset_for_tests();
        const long before = minor_faults();
        state.ResumeTiming();
        auto reply = read_dns_log(60, now);
        benchmark::DoNotOptimize(reply);
        state.PauseTiming();
        faults += minor_faults() - before;
        state.ResumeTiming();
    }
    state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
    fs::remove(file);
    fs::rename(kept, file);
}
BENCHMARK(BM_NetlogReadScaled)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The same N answers read again by a fresh reader once the store has read the file: what a
// later read costs, the reader's whole work with the store answering from what it kept.
void BM_NetlogReadScaledLater(benchmark::State& state) {
    const std::int64_t now = world().now;
    const auto n = static_cast<int>(state.range(0));
    const fs::path file = fs::path(standin::event_channel_dir(kDnsChannel)) / "events.jsonl";
    const fs::path kept = file.string() + ".kept";
    fs::rename(file, kept);
    write_scaled_events(file, n, 1, now);
    netlog_reset_for_tests();
    (void)read_dns_log(60, now);
    for (auto _ : state) {
        state.PauseTiming();
        netlog_reset_for_tests();
        state.ResumeTiming();
        auto reply = read_dns_log(60, now);
        benchmark::DoNotOptimize(reply);
    }
    fs::remove(file);
    fs::rename(kept, file);
}
BENCHMARK(BM_NetlogReadScaledLater)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond);

// The poll that follows: nothing new, the answer from the state of 10000 events.
void BM_NetlogReadNothingNew(benchmark::State& state) {
    const std::int64_t now = world().now;
    netlog_reset_for_tests();
    (void)read_dns_log(60, now);
    for (auto _ : state) {
        auto reply = read_dns_log(60, now);
        benchmark::DoNotOptimize(reply);
    }
}
BENCHMARK(BM_NetlogReadNothingNew)->Unit(benchmark::kMillisecond);

// 3000 firewall rules, 100 of them the block script's (in and out pairs for processes and
// addresses, one per domain), and a hosts file of 5000 lines, 40 of them marked.
void blocks_world() {
    const fs::path windows = world().root / "Windows";
    ::setenv("SystemRoot", windows.c_str(), 1);
    std::vector<standin::RegistryValue> rules;
    for (int i = 0; i < 3000; ++i) {
        std::string text = "v2.30|Action=Allow|Active=TRUE|Dir=In|Protocol=6|LPort=" + std::to_string(1000 + i) +
                           "|App=C:\\Program Files\\Vendor" + std::to_string(i) + "\\service.exe|Name=@{Vendor" +
                           std::to_string(i) + "}|Desc=Allows the vendor's service on its port|EmbedCtxt=@vendor|";
        if (i % 30 == 0) {
            const int n = i / 30;
            const std::string kind = n % 3 == 0 ? "domain" : n % 3 == 1 ? "ip" : "process";
            const std::string target = kind == "domain" ? "blocked" + std::to_string(n) + ".example"
                                       : kind == "ip"   ? "203.0.113." + std::to_string(n)
                                                        : "C:\\Apps\\app" + std::to_string(n / 2) + ".exe";
            text = "v2.30|Action=Block|Active=TRUE|Dir=" + std::string(n % 2 ? "In" : "Out") + "|Name=RURU-block " +
                   kind + ": " + target + "|Desc=until=2030-01-01T00:00:00|EmbedCtxt=RURU-block|";
        }
        rules.push_back(
            {"{" + std::to_string(100000 + i) + "-rule}", kelvane::platform::REG_SZ, standin::utf16_bytes(text)});
    }
    standin::set_registry_values(kelvane::platform::HKEY_LOCAL_MACHINE, kFirewallRulesKey, rules);
    fs::create_directories(windows / "System32" / "drivers" / "etc");
    std::ofstream hosts(windows / "System32" / "drivers" / "etc" / "hosts");
    for (int i = 0; i < 5000; ++i) {
        if (i % 125 == 0)
            hosts << "0.0.0.0 blocked" << i / 125 << ".example # RURU-block domain=blocked" << i / 125
                  << ".example until=never\r\n";
        else
            hosts << "10.1." << i / 250 << "." << i % 250 << " host" << i << ".lan.example # office\r\n";
    }
}

void BM_NetlogBlocked(benchmark::State& state) {
    blocks_world();
    std::size_t entries = 0;
    for (auto _ : state) {
        auto reply = blocks_json(list_blocks());
        entries = reply.size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["entries"] = static_cast<double>(entries);
    state.SetLabel("target < 20 ms");
}
BENCHMARK(BM_NetlogBlocked)->Unit(benchmark::kMillisecond);

// The first read after the registry changed (a block or unblock just ran): the stand-in
// parses its registry file again, which Windows' registry never has to.
void BM_NetlogBlockedAfterChange(benchmark::State& state) {
    blocks_world();
    int n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        kelvane::platform::RegSetKeyValueW(kelvane::platform::HKEY_LOCAL_MACHINE, kFirewallRulesKey, "touched",
                                           std::to_string(++n));
        state.ResumeTiming();
        benchmark::DoNotOptimize(blocks_json(list_blocks()));
    }
}
BENCHMARK(BM_NetlogBlockedAfterChange)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
