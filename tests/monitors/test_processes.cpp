// The top-processes watch: grouping, the reader's usage figures, the watch's timing on a
// fake clock, and the real process list.
#include <gtest/gtest.h>

#include <signal.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

#include "monitor_world.hpp"
#include "monitors/processes.hpp"
#include "platform/process.hpp"

namespace kelvane::monitortest {
namespace {

namespace pf = kelvane::platform;
using monitors::ProcessRecord;
using monitors::TopProc;
using namespace std::chrono_literals;

ProcessRecord proc(std::string name, std::string exe, double cpu, std::uint64_t mem) {
    ProcessRecord r;
    r.name = std::move(name);
    if (!exe.empty()) r.exe = std::move(exe);
    r.cpu = cpu;
    r.memory = mem;
    return r;
}

std::vector<std::string> names(const std::vector<TopProc>& list) {
    std::vector<std::string> out;
    for (const auto& e : list) out.push_back(e.name);
    return out;
}

TEST(TopLists, GroupsByNameAndRanksEachList) {
    const std::vector<ProcessRecord> ps = {
        proc("svchost.exe", "", 10, 100),
        proc("svchost.exe", "C:\\Windows\\System32\\svchost.exe", 20, 200),
        proc("svchost.exe", "C:\\Other\\svchost.exe", 30, 300),
        proc("System Idle Process", "", 700, 0),
        proc("Idle", "", 700, 0),
        proc("System", "", 4, 50),
        proc("Registry", "", 1, 60000),
        proc("GAME.EXE", "D:\\GAME.EXE", 8, 1),
        proc("game", "D:\\game", 2, 2),
        proc("code.exe", "C:\\code.exe", 16, 5000),
    };
    const auto lists = monitors::build_top_lists(ps, 8);
    // svchost 60/8, code 16/8, GAME.EXE 8/8, System 4/8: at most 6 of the 6 groups.
    EXPECT_EQ(names(lists.cpu),
              (std::vector<std::string>{"svchost", "code", "GAME.EXE", "System", "game", "Registry"}));
    EXPECT_EQ(names(lists.mem),
              (std::vector<std::string>{"Registry", "code", "svchost", "System", "game", "GAME.EXE"}));
    const TopProc& svc = lists.cpu[0];
    EXPECT_EQ(svc.count, 3u);
    EXPECT_DOUBLE_EQ(svc.value, 7.5);
    // The first member had no path: the group takes the next one's.
    EXPECT_EQ(svc.exe, "C:\\Windows\\System32\\svchost.exe");
    EXPECT_EQ(lists.mem[2].count, 3u);
    EXPECT_DOUBLE_EQ(lists.mem[2].value, 600);
    EXPECT_EQ(lists.mem[2].exe, svc.exe);
    EXPECT_EQ(lists.cpu[3].exe, "");  // no member has a path
}

TEST(TopLists, KeepsSixAndZeroProcessorsCountAsOne) {
    std::vector<ProcessRecord> ps;
    for (int i = 0; i < 9; ++i) ps.push_back(proc("p" + std::to_string(i), "", i, 9 - i));
    const auto lists = monitors::build_top_lists(ps, 0);
    EXPECT_EQ(names(lists.cpu), (std::vector<std::string>{"p8", "p7", "p6", "p5", "p4", "p3"}));
    EXPECT_EQ(names(lists.mem), (std::vector<std::string>{"p0", "p1", "p2", "p3", "p4", "p5"}));
    EXPECT_DOUBLE_EQ(lists.cpu[0].value, 8);
}

TEST(TopLists, PayloadShape) {
    const auto lists = monitors::build_top_lists({proc("a.exe", "C:\\a.exe", 100, 1)}, 8);
    const auto j = monitors::top_processes_json(lists, 8);
    EXPECT_EQ(j.dump(), R"({"cpu":[{"count":1,"exe":"C:\\a.exe","name":"a","value":12.5}],)"
                        R"("mem":[{"count":1,"exe":"C:\\a.exe","name":"a","value":1.0}],"threads":8})");
}

// A scripted process table: pid -> (name, creation, cpu time, working set).
struct FakeTable {
    struct P {
        std::string name;
        std::uint64_t creation = 1;
        std::uint64_t cpu = 0;
        std::uint64_t ws = 0;
        bool opens = true;
    };
    std::map<pf::DWORD, P> procs;
    std::uint64_t now = 1000;
    std::map<pf::DWORD, int> path_reads;

    monitors::ProcessSources sources() {
        return monitors::ProcessSources{
            .snapshot =
                [this] {
                    std::vector<pf::PROCESSENTRY32W> out;
                    for (const auto& [pid, p] : procs) out.push_back({pid, p.name});
                    return std::optional(out);
                },
            .counters = [this](pf::DWORD pid) -> std::optional<pf::PROCESS_COUNTERS> {
                const auto& p = procs.at(pid);
                if (!p.opens) return std::nullopt;
                return pf::PROCESS_COUNTERS{{p.creation, p.cpu, 0}, p.ws};
            },
            .image_path = [this](pf::DWORD pid) -> std::optional<std::string> {
                ++path_reads[pid];
                return "/bin/" + procs.at(pid).name + std::to_string(path_reads[pid]);
            },
            .now_100ns = [this] { return now; },
        };
    }
};

TEST(ProcessReader, UsageSinceThePreviousRefresh) {
    FakeTable t;
    t.procs[10] = {"busy", 1, 0, 4096};
    t.procs[11] = {"locked", 1, 0, 0, false};
    monitors::ProcessReader reader(t.sources(), 2);
    reader.refresh();
    ASSERT_EQ(reader.processes().size(), 2u);
    EXPECT_EQ(reader.processes()[0].cpu, 0);  // first sight
    EXPECT_EQ(reader.processes()[0].memory, 4096u);
    EXPECT_EQ(reader.processes()[1].name, "locked");  // listed although it cannot be opened

    t.now += 10'000'000;            // one second
    t.procs[10].cpu += 15'000'000;  // 1.5 s of processor time: two processors' worth, at most
    t.procs[12] = {"fresh", 1, 99'000'000, 1};
    reader.refresh();
    std::map<pf::DWORD, ProcessRecord> by_pid;
    for (const auto& p : reader.processes()) by_pid[p.pid] = p;
    EXPECT_DOUBLE_EQ(by_pid[10].cpu, 150);
    EXPECT_EQ(by_pid[12].cpu, 0);
    EXPECT_EQ(by_pid[11].cpu, 0);

    t.now += 10'000'000;
    t.procs[10].cpu += 50'000'000;  // more than the machine has: capped at all processors
    reader.refresh();
    EXPECT_DOUBLE_EQ(reader.processes()[0].cpu, 200);
}

TEST(ProcessReader, PathReadOncePerProcessAndAgainForAReusedPid) {
    FakeTable t;
    t.procs[10] = {"a", 1, 0, 0};
    monitors::ProcessReader reader(t.sources(), 1);
    reader.refresh();
    t.now += 10'000'000;
    reader.refresh();
    EXPECT_EQ(t.path_reads[10], 1);
    EXPECT_EQ(reader.processes()[0].exe, "/bin/a1");

    // The process ended and another one got its pid: a new process, measured afresh.
    t.procs[10] = {"b", 2, 70'000'000, 0};
    t.now += 10'000'000;
    reader.refresh();
    EXPECT_EQ(t.path_reads[10], 2);
    EXPECT_EQ(reader.processes()[0].exe, "/bin/b2");
    EXPECT_EQ(reader.processes()[0].cpu, 0);

    t.procs.erase(10);
    reader.refresh();
    EXPECT_TRUE(reader.processes().empty());
}

TEST(ProcsStep, Phases) {
    using monitors::ProcsPhase;
    struct Case {
        ProcsPhase before;
        bool watched;
        bool refresh, publish;
        std::chrono::milliseconds sleep;
        ProcsPhase after;
    };
    const Case cases[] = {
        {ProcsPhase::Idle, false, false, false, 150ms, ProcsPhase::Idle},
        {ProcsPhase::Idle, true, true, false, 500ms, ProcsPhase::Primed},
        {ProcsPhase::Primed, true, true, true, 1500ms, ProcsPhase::Publishing},
        {ProcsPhase::Primed, false, false, false, 150ms, ProcsPhase::Idle},
        {ProcsPhase::Publishing, true, true, true, 1500ms, ProcsPhase::Publishing},
        {ProcsPhase::Publishing, false, false, false, 150ms, ProcsPhase::Idle},
    };
    for (const auto& c : cases) {
        ProcsPhase phase = c.before;
        const auto step = monitors::procs_step(phase, c.watched);
        EXPECT_EQ(step.refresh, c.refresh);
        EXPECT_EQ(step.publish, c.publish);
        EXPECT_EQ(step.sleep, c.sleep);
        EXPECT_EQ(phase, c.after);
    }
}

// Runs the watch's thread body on a fake clock until `end`, calling procs_watch at the
// given offsets; returns the offsets (ms) of every refresh and every publication.
struct WatchRun {
    std::vector<long> refreshes, publishes;
};
WatchRun run_watch(const shell::ShellHandle& app, RecordingShell& rec, std::vector<long> calls_ms, long end_ms) {
    FakeTable t;
    t.procs[1] = {"x", 1, 0, 0};
    WatchRun run;
    const auto t0 = monitors::ProcsClock::time_point{} + 100h;
    long now_ms = 0;
    auto sources = t.sources();
    auto snapshot = sources.snapshot;
    sources.snapshot = [&, snapshot] {
        run.refreshes.push_back(now_ms);
        // A load that differs on every pass, so each publication is an event.
        t.procs[1].cpu += 1000 * run.refreshes.size();
        return snapshot();
    };
    monitors::ProcessReader reader(sources, 1);
    auto fire = [&] {
        while (!calls_ms.empty() && calls_ms.front() <= now_ms) {
            monitors::procs_watch(t0 + std::chrono::milliseconds(calls_ms.front()));
            calls_ms.erase(calls_ms.begin());
        }
    };
    fire();
    std::size_t events = 0;
    EXPECT_THROW(monitors::procs_loop(
                     app, reader, 1, [&] { return t0 + std::chrono::milliseconds(now_ms); },
                     [&](std::chrono::milliseconds d) {
                         if (auto e = rec.events_named("top-processes").size(); e != events) {
                             events = e;
                             run.publishes.push_back(now_ms);
                         }
                         now_ms += d.count();
                         t.now += d.count() * 10'000;
                         fire();
                         if (now_ms > end_ms) throw StopLoop{};
                     }),
                 StopLoop);
    return run;
}

TEST_F(MonitorWorld, NoWatchReadsNothingAndPublishesNothing) {
    const auto run = run_watch(app_, *recorder_, {}, 30'000);
    EXPECT_TRUE(run.refreshes.empty());
    EXPECT_TRUE(state::hub_get("top-processes").is_null());
}

TEST_F(MonitorWorld, OneCallPrimesThenPublishesForEightSeconds) {
    const auto run = run_watch(app_, *recorder_, {0}, 20'000);
    EXPECT_EQ(run.refreshes, (std::vector<long>{0, 500, 2000, 3500, 5000, 6500}));
    EXPECT_EQ(run.publishes, (std::vector<long>{500, 2000, 3500, 5000, 6500}));
    // The last value stays in the hub.
    EXPECT_FALSE(state::hub_get("top-processes").is_null());
}

TEST_F(MonitorWorld, ACallThreeSecondsLaterExtendsWithoutNewPriming) {
    const auto run = run_watch(app_, *recorder_, {0, 3000}, 20'000);
    EXPECT_EQ(run.publishes, (std::vector<long>{500, 2000, 3500, 5000, 6500, 8000, 9500}));
    EXPECT_EQ(run.refreshes.size(), run.publishes.size() + 1);
}

TEST_F(MonitorWorld, AWatchAfterALapseStartsWithAPrimingPass) {
    const auto run = run_watch(app_, *recorder_, {0, 12'000}, 30'000);
    ASSERT_GE(run.refreshes.size(), 7u);
    // 6500 was the last pass of the first period; 12000 + 0..150 ms of idle polling later
    // the new period primes and publishes half a second after.
    EXPECT_EQ(run.refreshes[6], run.publishes[5] - 500);
    EXPECT_GE(run.refreshes[6], 12'000);
    EXPECT_LT(run.refreshes[6], 12'150);
}

TEST_F(MonitorWorld, IdleWaitEndsWithTheNextWatchCall) {
    // A call made since `seen` was taken (between the thread's deadline check and its
    // wait) ends the wait at once.
    std::uint64_t seen = monitors::procs_watch_calls();
    monitors::procs_watch();
    monitors::wait_for_procs_watch(seen);
    EXPECT_EQ(seen, monitors::procs_watch_calls());
    EXPECT_TRUE(monitors::procs_watched());

    // Otherwise the wait lasts until the next call.
    std::atomic<bool> woke{false};
    std::thread idle([&] {
        monitors::wait_for_procs_watch(seen);
        woke = true;
    });
    std::this_thread::sleep_for(100ms);
    EXPECT_FALSE(woke);
    monitors::procs_watch();
    idle.join();
    EXPECT_TRUE(woke);
}

TEST(ProcessMachine, CopiesOfOneBinaryFormOneGroup) {
    // Four sleeping children of one binary; the reader lists them under its name.
    std::vector<pf::DWORD> pids;
    for (int i = 0; i < 4; ++i) {
        auto pid = pf::start_process({{"sleep", "30"}});
        ASSERT_TRUE(pid) << pid.error();
        pids.push_back(*pid);
    }
    const pf::DWORD n = monitors::logical_processors();
    EXPECT_EQ(n, std::thread::hardware_concurrency());
    monitors::ProcessReader reader(monitors::ProcessSources::from_machine(), n);
    reader.refresh();
    std::this_thread::sleep_for(50ms);
    reader.refresh();
    std::size_t sleeping = 0;
    bool self = false;
    for (const auto& p : reader.processes()) {
        if (std::find(pids.begin(), pids.end(), p.pid) != pids.end()) {
            ++sleeping;
            EXPECT_EQ(p.name, "sleep");
            EXPECT_GT(p.memory, 0u);
        }
        if (p.pid == pf::GetCurrentProcessId()) {
            self = true;
            ASSERT_TRUE(p.exe);
            EXPECT_NE(p.exe->find("test_monitors"), std::string::npos);
        }
    }
    EXPECT_EQ(sleeping, 4u);
    EXPECT_TRUE(self);
    const auto lists = monitors::build_top_lists(reader.processes(), n);
    const auto j = monitors::top_processes_json(lists, n);
    EXPECT_EQ(j["threads"], n);
    for (const auto& pid : pids) {
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        pf::wait_for_process(pid, 5000);
    }
}

TEST(ProcessMachine, AProcessThatKeepsOneProcessorBusyShowsItsShare) {
    auto cpu_seconds = [] {
        timespec ts{};
        ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
        return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
    };
    const pf::DWORD n = monitors::logical_processors();
    monitors::ProcessReader reader(monitors::ProcessSources::from_machine(), n);
    // The share the kernel gave this process meanwhile (about one processor on an idle
    // machine, less on a busy shared one), in percent of one processor. The reader takes its
    // two samples somewhere inside its refresh calls, so the share it can rightly report lies
    // between the least and the most that the clocks read around those calls allow. On a
    // machine so busy that the spinning thread hardly runs, the comparison says nothing:
    // measure again.
    double expected = 0, least = 0, most = 0;
    for (int attempt = 0; attempt < 3 && expected <= 20; ++attempt) {
        std::atomic<bool> stop{false};
        std::thread spin([&] {
            volatile std::uint64_t x = 0;
            while (!stop) x = x + 1;
        });
        using clock = std::chrono::steady_clock;
        const double cpu_a = cpu_seconds();
        const auto wall_a = clock::now();
        reader.refresh();
        const double cpu_b = cpu_seconds();
        const auto wall_b = clock::now();
        std::this_thread::sleep_for(1s);
        const double cpu_c = cpu_seconds();
        const auto wall_c = clock::now();
        reader.refresh();
        const double cpu_d = cpu_seconds();
        const auto wall_d = clock::now();
        stop = true;
        spin.join();
        const auto secs = [](clock::duration d) { return std::chrono::duration<double>(d).count(); };
        expected = (cpu_c - cpu_b) / secs(wall_c - wall_b) * 100;
        least = (cpu_c - cpu_b) / secs(wall_d - wall_a) * 100;
        most = (cpu_d - cpu_a) / secs(wall_c - wall_b) * 100;
    }
    if (expected <= 20) GTEST_SKIP() << "the machine gave this process only " << expected << " % of a processor";
    double mine = -1;
    for (const auto& p : reader.processes())
        if (p.pid == pf::GetCurrentProcessId()) mine = p.cpu;
    // The system counts processor time in ticks of 10 ms: a few points either way.
    EXPECT_GE(mine, least - 3) << "least " << least << ", most " << most;
    EXPECT_LE(mine, most + 3) << "least " << least << ", most " << most;
    // The topic's value is that divided by the processor count.
    for (const auto& e : monitors::build_top_lists(reader.processes(), n).cpu) {
        if (e.name == "test_monitors") {
            EXPECT_NEAR(e.value, mine / n, 0.001);
        }
    }
}

}  // namespace
}  // namespace kelvane::monitortest
