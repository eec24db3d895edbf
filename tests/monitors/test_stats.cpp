// The statistics sampler: the processor load, the interface counters, the tick schedule,
// the history and the published object.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <limits>

#include "monitor_world.hpp"
#include "monitors/stats.hpp"

namespace kelvane::monitortest {
namespace {

namespace pf = kelvane::platform;
using monitors::CpuSamplerState;
using monitors::InterfaceList;
using monitors::StatsSample;
using monitors::StatsSampler;
using monitors::StatsSources;

// The total is kernel plus user time, and kernel time already contains the idle time. The load is
// the part of the total's growth that was not idle.
TEST(SampleCpu, LoadSincePreviousReading) {
    struct Case {
        const char* what;
        CpuSamplerState before;
        std::optional<pf::SYSTEM_TIMES> times;
        float expected;
        CpuSamplerState after;
    };
    // The states read as has_previous, idle, total. In the quarter case idle grows from 100 to 400
    // and the total from 400 to 800, so 100 of 400 units were busy, which is 25 percent. Where
    // idle grows by 800 but the total by only 300, the load is held at 0 instead of going
    // negative, and the state still moves on to the new reading.
    const Case cases[] = {
        {"first reading only records", {}, pf::SYSTEM_TIMES{100, 300, 100}, 0, {true, 100, 400}},
        {"a quarter busy (kernel includes idle)",
         {true, 100, 400},
         pf::SYSTEM_TIMES{400, 700, 100},
         25,
         {true, 400, 800}},
        {"fully busy", {true, 100, 400}, pf::SYSTEM_TIMES{100, 500, 300}, 100, {true, 100, 800}},
        {"total did not grow", {true, 100, 400}, pf::SYSTEM_TIMES{100, 300, 100}, 0, {true, 100, 400}},
        {"idle grew more than total", {true, 100, 400}, pf::SYSTEM_TIMES{900, 600, 100}, 0, {true, 900, 700}},
        {"failed call leaves the state", {true, 100, 400}, std::nullopt, 0, {true, 100, 400}},
    };
    for (const auto& c : cases) {
        CpuSamplerState s = c.before;
        EXPECT_FLOAT_EQ(monitors::sample_cpu(s, c.times), c.expected) << c.what;
        EXPECT_EQ(s.has_previous, c.after.has_previous) << c.what;
        EXPECT_EQ(s.previous_idle, c.after.previous_idle) << c.what;
        EXPECT_EQ(s.previous_total, c.after.previous_total) << c.what;
    }
}

TEST(SampleCpu, NextGoodReadingMeasuresFromTheLastGoodOne) {
    CpuSamplerState s;
    monitors::sample_cpu(s, pf::SYSTEM_TIMES{0, 0, 0});
    // The failed call reports 0 but keeps the earlier baseline, so the next good reading covers
    // the whole gap.
    EXPECT_EQ(monitors::sample_cpu(s, std::nullopt), 0);
    // 1000 units since the first reading, 500 of them idle.
    EXPECT_FLOAT_EQ(monitors::sample_cpu(s, pf::SYSTEM_TIMES{500, 600, 400}), 50);
}

// Builds a row that passes listed_interface as it stands, so a case can change one property and
// see the effect of that property alone.
pf::MIB_IF_ROW2 row(std::uint64_t luid, std::string alias, std::uint64_t in, std::uint64_t out) {
    pf::MIB_IF_ROW2 r;
    r.InterfaceLuid = luid;
    r.Alias = std::move(alias);
    r.InOctets = in;
    r.OutOctets = out;
    r.TransmitLinkSpeed = r.ReceiveLinkSpeed = 1000000000;
    r.PhysicalAddressLength = 6;
    r.MediaConnectState = pf::MediaConnectStateConnected;
    r.OperStatus = pf::IfOperStatusUp;
    return r;
}

TEST(Interfaces, WhichRowsAreListed) {
    struct Case {
        const char* what;
        void (*change)(pf::MIB_IF_ROW2&);
        bool listed;
    };
    // Only a media state of disconnected rules a row out; unknown passes. One speed other than
    // zero is enough, in either direction.
    const Case cases[] = {
        {"connected with speed and address", [](pf::MIB_IF_ROW2&) {}, true},
        {"media disconnected", [](pf::MIB_IF_ROW2& r) { r.MediaConnectState = pf::MediaConnectStateDisconnected; },
         false},
        {"media state unknown", [](pf::MIB_IF_ROW2& r) { r.MediaConnectState = pf::MediaConnectStateUnknown; }, true},
        {"no speed either way", [](pf::MIB_IF_ROW2& r) { r.TransmitLinkSpeed = r.ReceiveLinkSpeed = 0; }, false},
        {"receive speed only", [](pf::MIB_IF_ROW2& r) { r.TransmitLinkSpeed = 0; }, true},
        {"no hardware address", [](pf::MIB_IF_ROW2& r) { r.PhysicalAddressLength = 0; }, false},
    };
    for (const auto& c : cases) {
        auto r = row(1, "Ethernet", 0, 0);
        c.change(r);
        EXPECT_EQ(monitors::listed_interface(r), c.listed) << c.what;
    }
}

using Pair = std::pair<std::uint64_t, std::uint64_t>;

TEST(Interfaces, TrafficSinceThePreviousReading) {
    InterfaceList list;
    // These counters become the baseline. An interface contributes only its growth since the
    // previous table, never the total it arrived with.
    list.read({row(1, "Ethernet", 1000, 500), row(2, "Loopback Pseudo-Interface 1", 0, 0),
               row(3, "loopback test", 0, 0), row(4, "Wi-Fi", 7000, 7000)});
    // The first reading covers nothing.
    EXPECT_EQ(monitors::sum_network_bytes(list.interfaces()), Pair(0, 0));

    list.refresh({row(1, "Ethernet", 1500, 700),                      // +500 / +200
                  row(2, "Loopback Pseudo-Interface 1", 9999, 9999),  // never counted
                  row(3, "loopback test", 10, 1),                     // lower case: counted
                  row(4, "Wi-Fi", 6000, 7100),                        // rx went back: only tx counts
                  row(5, "Ethernet 2", 123456, 654321)});             // new: nothing yet
    // Received: 500 + 10 + 0 = 510. Sent: 200 + 1 + 100 = 301. The counter that went back adds 0
    // where an unsigned subtraction would wrap to a huge number.
    EXPECT_EQ(monitors::sum_network_bytes(list.interfaces()), Pair(510, 301));

    // Ethernet 2 is counted from here on; Wi-Fi is gone and Ethernet stood still.
    list.refresh({row(1, "Ethernet", 1500, 700), row(5, "Ethernet 2", 123460, 654322)});
    // An interface that is missing from the new table is dropped from the list, so two of the five
    // remain.
    EXPECT_EQ(list.interfaces().size(), 2u);
    EXPECT_EQ(monitors::sum_network_bytes(list.interfaces()), Pair(4, 1));
}

TEST(SystemDrive, RootOfTheSystemDriveVariable) {
    EXPECT_EQ(monitors::system_drive_root(std::nullopt), "C:\\");
    EXPECT_EQ(monitors::system_drive_root(std::string("D:")), "D:\\");
    // The byte FF is not valid UTF-8, and such a value is treated like an unset variable.
    EXPECT_EQ(monitors::system_drive_root(std::string("\xFF:")), "C:\\");
}

// Readings that tell the tick that made them: every call of a source counts.
struct FakeMachine {
    std::uint64_t ticks = 0;  // ms
    std::uint64_t rx = 0, tx = 0;
    std::uint64_t busy = 0, idle = 0;
    int drive_calls = 0, memory_calls = 0, times_calls = 0;
    bool times_fail = false;

    // The functions hold a pointer to this object, so it must outlive the sampler and stay where
    // it is.
    StatsSources sources() {
        return StatsSources{
            .interface_table = [this] { return std::vector<pf::MIB_IF_ROW2>{row(7, "Ethernet", rx, tx)}; },
            .system_times = [this]() -> std::optional<pf::SYSTEM_TIMES> {
                ++times_calls;
                if (times_fail) return std::nullopt;
                // Kernel time includes idle time, as sample_cpu expects, so the total is idle plus
                // busy.
                return pf::SYSTEM_TIMES{idle, idle + busy, 0};
            },
            .tick_count_ms = [this] { return ticks; },
            .drive_usage =
                [this] {
                    // The call number goes into the result, so a sample shows which call its
                    // figures came from.
                    const auto k = static_cast<std::uint64_t>(drive_calls++);
                    return Pair(100 + k, 1000 + k);
                },
            .memory =
                [this] {
                    const auto k = static_cast<std::uint64_t>(memory_calls++);
                    return std::optional(pf::MEMORYSTATUSEX{8000 + k, 3000 + k});
                },
        };
    }
    // One second of a machine whose processor is busy `pct` percent of the time.
    void second(int pct) {
        // Busy and idle together grow by 1000 units a second whatever the load: 90 percent gives
        // 900 busy and 100 idle.
        ticks += 1000;
        busy += 10 * pct;
        idle += 10 * (100 - pct);
        rx += 100;
        tx += 10;
    }
};

TEST(StatsSampler, TickScheduleOfEveryField) {
    FakeMachine m;
    // Half a second over a full one, so the uptime checks also show that fractions are cut off:
    // 5500 ms is 5 s.
    m.ticks = 5500;
    StatsSampler sampler(m.sources());
    EXPECT_EQ(m.times_calls, 1);  // the priming reading

    std::vector<StatsSample> samples;
    for (int n = 0; n < 62; ++n) {
        // The tick comes before the clock moves, so sample n is taken n seconds after the start.
        samples.push_back(sampler.tick());
        m.second(n % 2 ? 10 : 90);  // the load alternates every second
    }
    // Tick 0: load still 0, memory and drive filled, no traffic yet.
    EXPECT_EQ(samples[0].cpu, 0);
    EXPECT_EQ(samples[0].mem_total, 8000u);
    // 8000 in total less 3000 available.
    EXPECT_EQ(samples[0].mem_used, 5000u);
    EXPECT_EQ(samples[0].disk_total, 1000u);
    EXPECT_EQ(samples[0].disk_used, 100u);
    EXPECT_EQ(samples[0].uptime, 5u);
    EXPECT_EQ(samples[0].down, 0u);
    EXPECT_EQ(samples[0].up, 0u);
    for (int n = 1; n < 62; ++n) {
        const auto& s = samples[n];
        // Odd ticks take a new load over the two seconds since the previous reading
        // (tick 1: since the priming call, which only one second precedes here);
        // even ticks repeat it.
        if (n % 2 == 1)
            EXPECT_FLOAT_EQ(s.cpu, n == 1 ? 90 : 50) << n;
        else
            EXPECT_EQ(s.cpu, samples[n - 1].cpu) << n;
        // The drive is read on ticks 0, 30 and 60 and memory on every fourth tick. The integer
        // divisions give the number of the latest call: tick 59 still shows drive call 1, and tick
        // 61 shows memory call 15.
        EXPECT_EQ(s.disk_total, 1000u + n / 30) << n;
        EXPECT_EQ(s.mem_total, 8000u + n / 4) << n;
        EXPECT_EQ(s.uptime, 5u + n) << n;
        EXPECT_EQ(s.down, 100u) << n;
        EXPECT_EQ(s.up, 10u) << n;
    }
    EXPECT_EQ(m.drive_calls, 3);
    EXPECT_EQ(m.memory_calls, 16);
    // One priming reading and the 31 odd ticks from 1 to 61.
    EXPECT_EQ(m.times_calls, 1 + 31);
}

TEST(StatsSampler, MemoryUsedIsZeroWhenAvailableExceedsTotal) {
    FakeMachine m;
    auto sources = m.sources();
    // The function is replaced before the sampler is built from these sources. 1000 - 4000 in
    // unsigned arithmetic would wrap, so the used amount has to stop at 0.
    sources.memory = [] { return pf::MEMORYSTATUSEX{1000, 4000}; };
    StatsSampler sampler(sources);
    const auto s = sampler.tick();
    EXPECT_EQ(s.mem_total, 1000u);
    EXPECT_EQ(s.mem_used, 0u);
}

TEST_F(MonitorWorld, HundredTicksLeaveNinetySamplesFromTickTen) {
    EXPECT_EQ(monitors::sys_history(), base::OrderedJson::array());
    FakeMachine m;
    StatsSampler sampler(m.sources());
    int sleeps = 0;
    EXPECT_THROW(monitors::stats_loop(app_, sampler,
                                      [&](std::chrono::milliseconds d) {
                                          EXPECT_EQ(d, std::chrono::milliseconds(1000));
                                          // The fake sleep moves the machine on by a second, so a
                                          // hundred ticks take no real waiting.
                                          m.second(50);
                                          // The throw comes in the sleep after the hundredth tick,
                                          // when that tick has already been stored and published.
                                          // The uptimes therefore run from 0 to 99.
                                          if (++sleeps == 100) throw StopLoop{};
                                      }),
                 StopLoop);
    const auto history = monitors::sys_history();
    // The history drops its oldest entries beyond 90, which leaves uptimes 10 to 99.
    ASSERT_EQ(history.size(), 90u);
    EXPECT_EQ(history.front()["uptime"], 10);
    EXPECT_EQ(history.back()["uptime"], 99);

    // Published every tick; the hub holds the last sample with exactly its eight keys.
    EXPECT_EQ(recorder_->events_named("sys-stats").size(), 100u);
    const auto last = state::hub_get("sys-stats");
    std::vector<std::string> keys;
    for (auto it = last.begin(); it != last.end(); ++it) keys.push_back(it.key());
    // The hub's object gives its keys in alphabetical order, unlike the history, which keeps the
    // order of the fields.
    EXPECT_EQ(keys, (std::vector<std::string>{"cpu", "disk_total", "disk_used", "down", "mem_total", "mem_used", "up",
                                              "uptime"}));
    EXPECT_EQ(last["uptime"], 99);
    EXPECT_EQ(last["cpu"], 50.0);
}

TEST_F(MonitorWorld, HistoryObjectsKeepFieldOrderAndTheFloatsOwnDigits) {
    // Every field has a different value, so two swapped fields would show in the text below.
    StatsSample s{0.1f, 1, 2, 3, 4, 5, 6, 7};
    monitors::push_stats_sample(s);
    // JSON has no form for NaN or infinity, so the history must write null for both.
    s.cpu = std::numeric_limits<float>::quiet_NaN();
    monitors::push_stats_sample(s);
    s.cpu = std::numeric_limits<float>::infinity();
    monitors::push_stats_sample(s);
    EXPECT_EQ(monitors::sys_history().dump(),
              R"([{"cpu":0.1,"mem_used":1,"mem_total":2,"disk_used":3,"disk_total":4,"uptime":5,"down":6,"up":7},)"
              R"({"cpu":null,"mem_used":1,"mem_total":2,"disk_used":3,"disk_total":4,"uptime":5,"down":6,"up":7},)"
              R"({"cpu":null,"mem_used":1,"mem_total":2,"disk_used":3,"disk_total":4,"uptime":5,"down":6,"up":7}])");
    // The topic widens the float and writes null for a load that is not finite.
    EXPECT_TRUE(monitors::sys_stats_json(s)["cpu"].is_null());
    s.cpu = 0.1f;
    // Widening 0.1f gives about 0.10000000149, not the double 0.1, so the check compares with the
    // same cast. The history writes the short form 0.1 instead.
    EXPECT_EQ(monitors::sys_stats_json(s)["cpu"].get<double>(), static_cast<double>(0.1f));
}

TEST(StatsMachine, ReadsThisMachine) {
    StatsSampler sampler(StatsSources::from_machine());
    const StatsSample s = sampler.tick();
    // /proc/meminfo and the root file system.
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    // The first line of this file is MemTotal with its amount in kB, so one word and one number
    // are enough.
    meminfo >> key >> kb;
    EXPECT_EQ(s.mem_total, kb * 1024);
    EXPECT_GT(s.mem_used, 0u);
    EXPECT_LT(s.mem_used, s.mem_total);
    EXPECT_GT(s.disk_total, 0u);
    EXPECT_LE(s.disk_used, s.disk_total);
    // CLOCK_BOOTTIME against /proc/uptime.
    std::ifstream uptime("/proc/uptime");
    double up = 0;
    uptime >> up;
    // The sample holds whole seconds and the file is read a little later, so the two may differ
    // slightly.
    EXPECT_NEAR(static_cast<double>(s.uptime), up, 2.0);
    // The next odd tick measures a real load.
    const StatsSample s2 = sampler.tick();
    // The two ticks follow each other at once. If the system's counters have not moved in between,
    // the load is 0, so 0 has to be accepted.
    EXPECT_GE(s2.cpu, 0);
    EXPECT_LE(s2.cpu, 100);
}

TEST(StatsMachine, InterfaceTableListsEveryDeviceAndTheLoopbackHasNoAddress) {
    auto table = pf::GetIfTable2();
    ASSERT_TRUE(table);
    // Without this flag, a table that lacks the loopback device would pass the loop with its check
    // never run.
    bool saw_lo = false;
    for (const auto& r : *table) {
        EXPECT_TRUE(std::filesystem::exists("/sys/class/net/" + r.Alias)) << r.Alias;
        if (r.Alias == "lo") {
            saw_lo = true;
            EXPECT_FALSE(monitors::listed_interface(r));
        }
        // A row read by its luid is the same interface.
        auto again = pf::GetIfEntry2(r.InterfaceLuid);
        // A fatal check, because the row is dereferenced on the next line.
        ASSERT_TRUE(again) << r.Alias;
        EXPECT_EQ(again->Alias, r.Alias);
    }
    EXPECT_TRUE(saw_lo);
}

}  // namespace
}  // namespace kelvane::monitortest
