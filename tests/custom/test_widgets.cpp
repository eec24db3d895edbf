// The custom widgets' schedule on a fake clock: which items run, when each run starts, and
// how a restart ends the threads of the start before it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "custom/custom_commands.hpp"

namespace kelvane::custom {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using ms = std::chrono::milliseconds;

// Three steps are tested: custom_item_from_json turns an entry and a bar into a job or nothing,
// custom_item_loop paces one job, and custom_start_in starts threads for a list. The loop gets its
// clock, waits, runs and publishing from a WidgetWorld of callbacks, which FakeWorld fills with a
// fake clock and Recorder with instant stubs. They share the counter custom_generation: a loop is
// given a number and ends once the counter has moved on. This bar holds items a and b, beside a
// plain name and a number that match no item.
const json kBar = {{"left", {"clock", "custom:a"}}, {"center", json::array()}, {"right", {1, "custom:b"}}};

TEST(CustomItemFromJson, TakesOnlyItemsOnTheBarWithACommand) {
    struct Case {
        const char* name;
        json entry;
        json bar;
        std::optional<CustomJob> job;
    };
    // A missing or unusable field falls back instead of rejecting the item: shell 3 becomes
    // "powershell", and intervals -1, 2.5 and "30" become 60. Whole numbers from 0 up pass
    // unchanged. A missing or blank command, an id that is no string and an id not on the bar give
    // no job.
    const Case cases[] = {
        {"a plain item",
         {{"id", "a"}, {"shell", "cmd"}, {"command", " echo hi \n"}, {"interval", 300}},
         kBar,
         CustomJob{"a", "cmd", "echo hi", 300}},
        {"no shell is PowerShell", {{"id", "a"}, {"command", "x"}}, kBar, CustomJob{"a", "powershell", "x", 60}},
        {"a shell that is no string",
         {{"id", "b"}, {"shell", 3}, {"command", "x"}},
         kBar,
         CustomJob{"b", "powershell", "x", 60}},
        {"a text-only item", {{"id", "a"}, {"shell", "none"}, {"command", "x"}}, kBar, std::nullopt},
        {"a blank command", {{"id", "a"}, {"shell", "cmd"}, {"command", " \t\n"}}, kBar, std::nullopt},
        {"no command", {{"id", "a"}, {"shell", "cmd"}}, kBar, std::nullopt},
        {"an id that is no string", {{"id", 1}, {"command", "x"}}, kBar, std::nullopt},
        {"the id is not trimmed", {{"id", " a"}, {"command", "x"}}, kBar, std::nullopt},
        {"off the bar", {{"id", "c"}, {"command", "x"}}, kBar, std::nullopt},
        {"the built-in bar", {{"id", "a"}, {"command", "x"}}, nullptr, std::nullopt},
        {"a bar that is no object", {{"id", "a"}, {"command", "x"}}, json::array({"custom:a"}), std::nullopt},
        {"a zone that is no list", {{"id", "a"}, {"command", "x"}}, {{"left", "custom:a"}}, std::nullopt},
        {"not an object", "custom:a", kBar, std::nullopt},
        {"interval 0 runs once",
         {{"id", "a"}, {"command", "x"}, {"interval", 0}},
         kBar,
         CustomJob{"a", "powershell", "x", 0}},
        {"interval 5 stays 5 (the loop raises it)",
         {{"id", "a"}, {"command", "x"}, {"interval", 5}},
         kBar,
         CustomJob{"a", "powershell", "x", 5}},
        {"a negative interval",
         {{"id", "a"}, {"command", "x"}, {"interval", -1}},
         kBar,
         CustomJob{"a", "powershell", "x", 60}},
        {"a fractional interval",
         {{"id", "a"}, {"command", "x"}, {"interval", 2.5}},
         kBar,
         CustomJob{"a", "powershell", "x", 60}},
        {"a text interval",
         {{"id", "a"}, {"command", "x"}, {"interval", "30"}},
         kBar,
         CustomJob{"a", "powershell", "x", 60}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto job = custom_item_from_json(c.entry, c.bar);
        // Stops the test on a mismatch, because the lines below read both jobs; rows where both
        // are empty have nothing more to compare.
        ASSERT_EQ(job.has_value(), c.job.has_value());
        if (!job) continue;
        EXPECT_EQ(job->id, c.job->id);
        EXPECT_EQ(job->shell, c.job->shell);
        EXPECT_EQ(job->command, c.job->command);
        EXPECT_EQ(job->interval, c.job->interval);
    }
}

// One widget thread run on this thread: sleeping moves the fake clock on at once, and each
// run and publish is noted with the fake time it happened at.
struct FakeWorld {
    // The clock's zero point is as good as any other, since the tests look only at differences
    // from it.
    std::chrono::steady_clock::time_point t0{};
    std::chrono::steady_clock::time_point now = t0;
    std::vector<ms> runs, publishes;
    std::function<void(ms)> at_sleep;  // after each sleep, with the time since t0
    // Called in the middle of a run, after its time is noted and before its result is returned.
    std::function<void()> during_run;
    // The run with this number raises the generation, which ends a loop that would otherwise go on
    // for ever on the fake clock.
    std::size_t run_limit = 100;

    // The callbacks hold a pointer to this object, so it has to outlive the loop that uses them.
    WidgetWorld world() {
        return WidgetWorld{
            .now = [this] { return now; },
            .sleep =
                [this](ms d) {
                    // The clock moves before the hook is called, so the hook gets the time at
                    // which the sleep ended.
                    now += d;
                    if (at_sleep) at_sleep(since());
                },
            // Rests in half-second steps, each a chance for the test to restart.
            .rest =
                [this](std::chrono::steady_clock::time_point deadline, std::uint64_t generation) {
                    while (now < deadline) {
                        // Checked before every step, so a restart made by the hook is met at the
                        // next turn with no more fake time spent.
                        if (custom_generation().load() != generation) return false;
                        // The last step is shortened to land exactly on the deadline. Without
                        // that, run times that are no multiple of 500 ms, such as 60900 ms, would
                        // drift.
                        now += std::min<std::chrono::steady_clock::duration>(500ms, deadline - now);
                        if (at_sleep) at_sleep(since());
                    }
                    // Looks once more, because a restart made during the last step leaves the loop
                    // without passing the check inside it.
                    return custom_generation().load() == generation;
                },
            .run =
                [this](const std::string&, const std::string&) {
                    runs.push_back(since());
                    if (during_run) during_run();
                    // Past its runs, the test ends the thread.
                    if (runs.size() >= run_limit) custom_generation().fetch_add(1);
                    CustomOutput o;
                    o.text = "out";
                    return o;
                },
            .publish = [this](const std::string&, const CustomOutput&) { publishes.push_back(since()); },
        };
    }
    // Fake time since t0 in whole milliseconds, the unit of all the expected times.
    ms since() const { return std::chrono::duration_cast<ms>(now - t0); }
};

// Makes a new generation current and returns it: fetch_add gives the old value, so a counter at 7
// moves to 8 and 8 is returned. Tests share the counter, so a loop needs a fresh number rather
// than a fixed one.
std::uint64_t fresh_generation() { return custom_generation().fetch_add(1) + 1; }

TEST(CustomItemLoop, PacesRunsByTheIntervalFromTheEndOfTheLast) {
    struct Case {
        std::uint64_t interval;
        std::size_t index;
        std::vector<ms> runs;
    };
    // A place in the list delays the first run by 300 ms, so index 3 starts at 900 ms and, with 60
    // s between runs, goes on at 60900 and 120900 ms. A fake run takes no time, so its end and its
    // start are the same moment.
    const Case cases[] = {
        {5, 0, {0ms, 15s, 30s}},  // raised to 15 s
        {15, 0, {0ms, 15s, 30s}},
        {300, 0, {0ms, 300s, 600s}},
        {60, 3, {900ms, 60900ms, 120900ms}},  // the fourth item starts 900 ms late
        {0, 1, {300ms}},                      // once
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.interval);
        FakeWorld fake;
        // A job with interval 0 has to return by itself after one run, so its limit is left out of
        // reach. The others are stopped in their last expected run: of three runs, two are
        // published.
        fake.run_limit = c.interval == 0 ? 100 : c.runs.size();
        const auto generation = fresh_generation();
        custom_item_loop(fake.world(), CustomJob{"a", "cmd", "x", c.interval}, c.index, generation);
        EXPECT_EQ(fake.runs, c.runs);
        const std::size_t published = c.interval == 0 ? 1 : c.runs.size() - 1;  // the last run met a restart
        EXPECT_EQ(fake.publishes.size(), published);
    }
}

TEST(CustomItemLoop, ARestartWhileRunningDropsTheResult) {
    FakeWorld fake;
    // The restart comes while the command is still running. The run itself is noted, but its
    // result now belongs to an old generation and must not be published.
    fake.during_run = [] { custom_generation().fetch_add(1); };
    custom_item_loop(fake.world(), CustomJob{"a", "cmd", "x", 60}, 0, fresh_generation());
    EXPECT_EQ(fake.runs.size(), 1u);
    EXPECT_TRUE(fake.publishes.empty());
}

TEST(CustomItemLoop, ARestartWhileWaitingIsSeenWithinHalfASecond) {
    FakeWorld fake;
    std::optional<ms> restarted;
    // The rest moves in steps of 500 ms, so the first time at or past 7300 ms is 7500 ms. The flag
    // keeps the hook from raising the counter again and records when the restart happened.
    fake.at_sleep = [&](ms t) {
        if (!restarted && t >= 7300ms) {
            custom_generation().fetch_add(1);
            restarted = t;
        }
    };
    custom_item_loop(fake.world(), CustomJob{"a", "cmd", "x", 60}, 0, fresh_generation());
    ASSERT_TRUE(restarted);
    EXPECT_EQ(fake.runs.size(), 1u);
    // Measured on the fake clock: a loop that missed the restart would have rested on to 60 s.
    EXPECT_LE(fake.since() - *restarted, 500ms);
}

TEST(CustomItemLoop, ARestartDuringTheStartDelayRunsNothing) {
    FakeWorld fake;
    // Index 2 has a delay before its first run, and the restart falls into it. The loop therefore
    // has to check the generation after the delay and before running.
    fake.at_sleep = [](ms) { custom_generation().fetch_add(1); };
    custom_item_loop(fake.world(), CustomJob{"a", "cmd", "x", 60}, 2, fresh_generation());
    EXPECT_TRUE(fake.runs.empty());
}

// Real threads, a clock that never waits and runs that only note what ran.
struct Recorder {
    // Guards the list, which the widget threads append to while the test thread reads it.
    std::mutex m;
    std::vector<std::string> ran;
    // The callbacks point back at the Recorder, which has to live until the threads have made
    // their runs. Resting returns true at once, so a job with a non-zero interval would run
    // without pause; the items used with it have interval 0.
    WidgetWorld world() {
        return WidgetWorld{
            .now = [] { return std::chrono::steady_clock::now(); },
            .sleep = [](ms) {},
            .rest = [](std::chrono::steady_clock::time_point, std::uint64_t) { return true; },
            .run =
                [this](const std::string& shell, const std::string& command) {
                    std::lock_guard g(m);
                    ran.push_back(shell + ":" + command);
                    return CustomOutput{};
                },
            .publish = [](const std::string&, const CustomOutput&) {},
        };
    }
    // Waits until n runs are noted or ten seconds have passed, then returns a sorted copy, because
    // the threads run in no fixed order. After a timeout it returns what there is, so the
    // comparison fails instead of hanging.
    std::vector<std::string> wait_for(std::size_t n) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        for (;;) {
            {
                // The lock is released before the sleep below; otherwise the threads could hardly
                // get in to add their runs.
                std::lock_guard g(m);
                if (ran.size() >= n || std::chrono::steady_clock::now() > until) {
                    auto out = ran;
                    std::sort(out.begin(), out.end());
                    return out;
                }
            }
            std::this_thread::sleep_for(5ms);
        }
    }
};

TEST(CustomStart, StartsOneThreadPerRunnableItemAndEveryStartRunsThemAgain) {
    // Three of the five can run: "c" is not on the bar and the "none" entry has no command to run.
    // The second "b" counts too, since a repeated id does not merge items.
    const json items = json::array({
        {{"id", "a"}, {"shell", "cmd"}, {"command", "one"}, {"interval", 0}},
        {{"id", "b"}, {"command", "two"}, {"interval", 0}},
        {{"id", "c"}, {"command", "off the bar"}, {"interval", 0}},
        {{"id", "a"}, {"shell", "none"}, {"text", "x"}},
        {{"id", "b"}, {"shell", "cmd"}, {"command", "same id"}, {"interval", 0}},
    });
    Recorder rec;
    EXPECT_EQ(custom_start_in(rec.world(), items, kBar), 3u);
    const std::vector<std::string> once = {"cmd:one", "cmd:same id", "powershell:two"};
    // All three runs are awaited before the next start, which raises the generation and could end
    // a thread that had not run yet.
    EXPECT_EQ(rec.wait_for(3), once);
    EXPECT_EQ(custom_start_in(rec.world(), items, kBar), 3u);
    EXPECT_EQ(rec.wait_for(6).size(), 6u);
    // Items that are null, an object or a string count as an empty list.
    for (const json& nothing : {json(), json::object(), json("x")})
        EXPECT_EQ(custom_start_in(rec.world(), nothing, kBar), 0u);
    const auto g = custom_generation().load();
    // With a null bar no item can run, yet the start still raises the generation by exactly one.
    EXPECT_EQ(custom_start_in(rec.world(), items, nullptr), 0u);
    EXPECT_EQ(custom_generation().load(), g + 1) << "every start ends the threads before it";
}

TEST(CustomStart, AWidgetRestingBetweenRunsEndsAtTheNextStart) {
    // Only run, publish and a wrapper around rest are replaced, so the waiting under test is the
    // real one.
    WidgetWorld world = real_widget_world(shell::ShellHandle());
    std::atomic<int> runs{0};
    // -1 means the rest has not returned yet, 0 that it was cut short, 1 that it reached its
    // deadline.
    std::atomic<int> rest_result{-1};
    world.run = [&](const std::string&, const std::string&) {
        ++runs;
        return CustomOutput{};
    };
    world.publish = [](const std::string&, const CustomOutput&) {};
    // Copied out before the member is overwritten, so that the wrapper calls the real function and
    // not itself.
    auto real_rest = world.rest;
    world.rest = [&, real_rest](std::chrono::steady_clock::time_point deadline, std::uint64_t generation) {
        const bool r = real_rest(deadline, generation);
        rest_result = r ? 1 : 0;
        return r;
    };
    const json items = json::array({{{"id", "a"}, {"command", "x"}, {"interval", 3600}}});
    ASSERT_EQ(custom_start_in(world, items, kBar), 1u);
    // One deadline serves both waiting loops, so together they take about ten seconds at most.
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (runs.load() == 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    ASSERT_EQ(runs.load(), 1);
    // Null items start no thread, but the start still raises the generation, and that has to wake
    // the resting widget.
    custom_start_in(world, nullptr, nullptr);
    while (rest_result.load() < 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(rest_result.load(), 0) << "the hour's rest was not cut short by the start";
    EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace kelvane::custom
