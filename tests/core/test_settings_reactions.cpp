// settings_set over the subsystems' own reactions in the program's one order: which
// change wakes which reaction, what runs on the main thread, and in which order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

#include "bar/subsystem.hpp"
#include "core/subsystems.hpp"
#include "custom/subsystem.hpp"
#include "desk/subsystem.hpp"
#include "media/subsystem.hpp"
#include "state/settings.hpp"
#include "state/settings_commands.hpp"
#include "state/settings_file.hpp"
#include "state/settings_reactions.hpp"
#include "state/support.hpp"
#include "usage/subsystem.hpp"

#ifndef _WIN32
#include "platform/messages.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/window.hpp"
#endif

namespace kelvane::core::settingstest {
namespace {

using namespace kelvane::test;

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// A shell that holds main-thread jobs and tasks until the test runs them, and knows some
// windows by label.
class QueueShell : public RecordingShell {
public:
    // Nothing runs here: the job is only stored, tagged "job", and reported as accepted. Tasks
    // share the same queue under their own tag, so a test can tell the two apart and still see
    // their common order.
    bool run_on_main(shell::Job job) override {
        jobs.push_back({"job", std::move(job)});
        return true;
    }
    bool spawn(shell::Job job) override {
        jobs.push_back({"task", std::move(job)});
        return true;
    }
    // A label that is not listed gives nullopt, which is how a test presents a window that no
    // longer exists.
    std::optional<shell::Window> get_window(std::string_view label) override {
        for (const auto& [l, h] : windows_by_label)
            if (l == label) return shell::Window(l, h, nullptr);
        return std::nullopt;
    }
    // Runs what was queued, in order; returns the kinds.
    std::vector<std::string> run_queued() {
        std::vector<std::string> kinds;
        while (!jobs.empty()) {
            // The entry is moved out and removed before it runs, so a job may queue more work. The
            // loop then runs that too and includes its kind in the result.
            auto [kind, job] = std::move(jobs.front());
            jobs.pop_front();
            kinds.push_back(kind);
            job();
        }
        return kinds;
    }

    std::deque<std::pair<std::string, shell::Job>> jobs;
    std::vector<std::pair<std::string, platform::HWND>> windows_by_label;
};

// Falls back when the theme is not an object, lacks the key or holds something other than a number
// there, so a record without "top" still yields a usable metric.
double theme_number(const state::Settings& s, const char* key, double fallback) {
    const auto& theme = s.bar_theme.get();
    if (theme.is_object() && theme.contains(key) && theme[key].is_number()) return theme[key].get<double>();
    return fallback;
}

// Runs settings_set against the subsystems' real reactions, with their effects replaced by lines
// in log_. A test calls start_with to set the old record, applies a patch, then compares log_, the
// "settings" events and the settings file. Effects that belong on the main thread appear in log_
// only after run_queued, so an empty log before it and a filled one after it prove the deferral.
class SettingsSet : public StateTest {
protected:
    void SetUp() override {
        StateTest::SetUp();
        queue_ = std::make_shared<QueueShell>();
        app_ = shell::ShellHandle(queue_);
        // Every reaction with the program's own triggers, listed out of order.
        std::vector<state::SettingsReaction> reactions;
        // Lists a monitor key once, however many of its widgets have "top" set: the inner loop
        // stops at the first. A monitor with none is left out.
        reactions.push_back(desk::float_monitors_reaction(
            [](const state::Settings& s) {
                std::vector<std::string> keys;
                for (const auto& [key, list] : s.widgets)
                    for (const json& w : list)
                        if (w.is_object() && w.value("top", false)) {
                            keys.push_back(key);
                            break;
                        }
                return keys;
            },
            [this](const shell::ShellHandle&, const std::vector<std::string>& keys) {
                log_.push_back("ensure_float_windows " + json(keys).dump());
            }));
        // Logs the modes before and after, so a test can see that the old record is still
        // available when the job finally runs.
        reactions.push_back(bar::bar_modes_reaction([this](const shell::ShellHandle&, const state::Settings& previous,
                                                           const std::map<std::string, std::string>& modes) {
            log_.push_back("apply_bar_modes " + json(previous.bar_mode).dump() + " -> " + json(modes).dump());
        }));
        reactions.push_back(
            custom::custom_items_reaction([this](const shell::ShellHandle&, const json& items, const json& bar) {
                log_.push_back("custom_start " + items.dump() + " " + bar.dump());
            }));
        // The values are unscaled theme numbers, with 40, 6 and 10 as fallbacks. The label
        // "bar-gone" never gets a window, which covers a bar that vanished between listing and
        // lookup.
        reactions.push_back(bar::bar_metrics_reaction({
            .metrics =
                [](const state::Settings& s) {
                    return bar::BarMetricsValues{theme_number(s, "height", 40), theme_number(s, "top", 6),
                                                 theme_number(s, "side", 10)};
                },
            .labels =
                [] {
                    return std::vector<std::string>{"bar-0", "bar-1", "bar-gone"};
                },
            .set =
                [this](const shell::ShellHandle&, const std::string& label, int h, int t, int s, int b) {
                    log_.push_back("set_bar_metrics " + label + " " + std::to_string(h) + " " + std::to_string(t) +
                                   " " + std::to_string(s) + " " + std::to_string(b));
                },
        }));
        reactions.push_back(usage::claude_reaction(
            [this](bool now) { log_.push_back(std::string("claude_kick ") + (now ? "true" : "false")); }));
        reactions.push_back(core::autostart_reaction(
            [this](bool on) { log_.push_back(std::string("sync_autostart ") + (on ? "on" : "off")); }));
        reactions.push_back(desk::desk_icons_reaction(
            [this](bool on) {
                // The topic must not be ahead of the worker's flag.
                log_.push_back(std::string("desk_icons_enabled ") + (on ? "on" : "off") + " topic " +
                               state::hub_get("desk-icons-on").dump());
            },
            [this] { log_.push_back("desk_icons_refresh topic " + state::hub_get("desk-icons-on").dump()); }));
        reactions.push_back(media::music_device_reaction([this] { log_.push_back("music_device_changed"); }));
        reactions.push_back(media::music_blocked_reaction([this] { log_.push_back("media_resync"); }));
        // In the program's one order.
        const state::Subsystem all{.name = "all", .settings_reactions = std::move(reactions)};
        const state::Subsystem* const list[] = {&all};
        // Puts the shuffled list into the program's order. Tests that expect several log lines
        // from one patch depend on this and not on the order of the push_back calls.
        auto ordered = state::ordered_reactions(list, core::reaction_order());
        ASSERT_TRUE(ordered) << ordered.error();
        state::set_settings_reactions(std::move(*ordered));
    }
    void TearDown() override {
        // The installed reactions capture this fixture by pointer, so they must be removed before
        // it is destroyed.
        state::set_settings_reactions({});
        StateTest::TearDown();
    }

    fs::path settings_file() const { return kelvane() / "settings.json"; }
    // Starts from a saved record, then forgets what that save did.
    void start_with(const json& patch) {
        // The patch is laid over the defaults, not over the current record, so nothing carries
        // over from an earlier call in the same test. Whole top-level keys are replaced, as
        // settings_set does.
        state::Settings s = state::settings_default();
        auto read = state::settings_from_json([&] {
            json j = state::settings_to_json(s);
            for (const auto& [k, v] : patch.items()) j[k] = v;
            return j;
        }());
        ASSERT_TRUE(read) << read.error();
        ASSERT_TRUE(state::settings_save(app_, *read));
        // With the file gone, its existence later proves that the call under test saved.
        fs::remove(settings_file());
        // Pending jobs have to run before the log is cleared. Left in the queue, they would write
        // their lines into the test's own results.
        queue_->run_queued();
        log_.clear();
        events_before_ = queue_->events_named("settings").size();
    }
    // Counts only the events since start_with, because the shell keeps those of the starting save
    // as well.
    std::size_t settings_events() const { return queue_->events_named("settings").size() - events_before_; }
    std::vector<std::string> run_queued() { return queue_->run_queued(); }

    std::shared_ptr<QueueShell> queue_;
    shell::ShellHandle app_;
    std::vector<std::string> log_;
    std::size_t events_before_ = 0;
};

TEST_F(SettingsSet, APatchThatChangesNothingWritesAndEmitsNothing) {
    start_with({{"accent", "rose"}});
    // All six patches succeed without effect: the value already stored, an unknown key, null, an
    // array, a text and an empty object. What is not an object is ignored, not refused.
    for (const json& patch : {json{{"accent", "rose"}}, json{{"unknown_key", 5}}, json(nullptr), json::array({1}),
                              json("text"), json::object()}) {
        EXPECT_TRUE(state::settings_set(app_, patch)) << patch.dump();
    }
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(settings_events(), 0u);
    EXPECT_THAT(log_, IsEmpty());
    EXPECT_TRUE(queue_->jobs.empty());
}

TEST_F(SettingsSet, AutostartOffSavesPublishesAndDeletesTheRunValueOnly) {
    start_with({{"autostart", true}});
    ASSERT_TRUE(state::settings_set(app_, {{"autostart", false}}));
    EXPECT_TRUE(fs::exists(settings_file()));
    EXPECT_EQ(settings_events(), 1u);
    // Read back through the settings state, then through the last event, so the stored record and
    // what listeners were told must agree.
    EXPECT_EQ(state::settings_load().autostart, false);
    EXPECT_EQ(queue_->events_named("settings").back()["autostart"], false);
    EXPECT_THAT(log_, ElementsAre("sync_autostart off"));
    // This reaction calls its effect within settings_set itself, so its line is in the log
    // although nothing was queued.
    EXPECT_TRUE(queue_->jobs.empty());
}

TEST_F(SettingsSet, AMistypedValueIsRefusedAndNothingHappens) {
    start_with({{"desk_icons", true}});
    // The valid accent travels with a bad value to show that a patch is taken whole or not at all.
    // Null does not mean "use the default" for a boolean.
    auto r = state::settings_set(app_, {{"desk_icons", nullptr}, {"accent", "mint"}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("invalid type: null, expected a boolean"));
    // The message must not carry a parser position, which would mean nothing to someone who sent a
    // patch.
    EXPECT_THAT(r.error(), ::testing::Not(HasSubstr(" at line ")));
    // The mistake is one level down this time: the map itself is valid, but the mode of monitor
    // "0,0" is a number.
    r = state::settings_set(app_, {{"bar_mode", {{"0,0", 5}}}});
    ASSERT_FALSE(r);
    EXPECT_FALSE(fs::exists(settings_file()));
    EXPECT_EQ(settings_events(), 0u);
    // The starting record did not set an accent, so "sky" is the default, and "mint" from the
    // refused patch never got in.
    EXPECT_EQ(state::settings_load().accent, "sky");
    EXPECT_THAT(log_, IsEmpty());
}

TEST_F(SettingsSet, OnlyTopLevelKeysAreReplaced) {
    start_with({{"widget_opts", {{"clock", {{"seconds", true}}}, {"music", {{"device", "a"}}}}}});
    ASSERT_TRUE(state::settings_set(app_, {{"widget_opts", {{"clock", {{"seconds", false}}}}}}));
    // The music options are gone because the patch named only the clock: widget_opts is replaced
    // as a unit. A caller that wants to keep its other members has to send them again.
    EXPECT_EQ(state::settings_load().widget_opts, (json{{"clock", {{"seconds", false}}}}));
    EXPECT_EQ(settings_events(), 1u);
    // music.device went from "a" to absent.
    EXPECT_THAT(log_, ElementsAre("music_device_changed"));
}

TEST_F(SettingsSet, MusicDeviceAloneTellsOnlyTheMusicVolumeWorker) {
    start_with({{"widget_opts", {{"music", {{"blocked", {"x"}}, {"device", "a"}}}}}});
    // Repeats the blocked list unchanged, so only the device differs. The next patch does the
    // reverse, from ["x"] to an empty list, and must wake only the other reaction.
    ASSERT_TRUE(state::settings_set(app_, {{"widget_opts", {{"music", {{"blocked", {"x"}}, {"device", "b"}}}}}}));
    EXPECT_THAT(log_, ElementsAre("music_device_changed"));
    log_.clear();
    ASSERT_TRUE(
        state::settings_set(app_, {{"widget_opts", {{"music", {{"blocked", json::array()}, {"device", "b"}}}}}}));
    EXPECT_THAT(log_, ElementsAre("media_resync"));
    log_.clear();
    // 1 and 1.0 differ.
    ASSERT_TRUE(state::settings_set(app_, {{"widget_opts", {{"music", {{"blocked", json::array()}, {"device", 1}}}}}}));
    // The JSON library's own == treats 1 and 1.0 as equal, so this step fails if the change is
    // detected with a plain comparison. Going from "b" to 1 and then to 1.0 gives the two lines
    // expected.
    ASSERT_TRUE(
        state::settings_set(app_, {{"widget_opts", {{"music", {{"blocked", json::array()}, {"device", 1.0}}}}}}));
    EXPECT_THAT(log_, ElementsAre("music_device_changed", "music_device_changed"));
}

// One row of the table below: a starting record, a patch and the exact log it must leave, where an
// empty list means the worker is not woken.
struct ClaudeCase {
    const char* name;
    json before;  // patch of the starting record
    json patch;
    std::vector<std::string> expected;
};

TEST_F(SettingsSet, ClaudeWorkerIsWokenByTheRightChanges) {
    // The kick carries true when the source changes or the service goes on or off, and false when
    // another member changes. An absent service counts as on: absent to true is no change, absent
    // to false is one. Text counts as on too, so false to "yes" is a switch. When several of these
    // change at once, the worker is still kicked once, with true.
    const ClaudeCase cases[] = {
        {"other member",
         {{"claude", {{"source", "api"}, {"plan", "pro"}}}},
         {{"claude", {{"source", "api"}, {"plan", "max"}}}},
         {"claude_kick false"}},
        {"source", {{"claude", {{"source", "api"}}}}, {{"claude", {{"source", "cli"}}}}, {"claude_kick true"}},
        {"service absent to true", {{"services", json::object()}}, {{"services", {{"claude", true}}}}, {}},
        {"service absent to false",
         {{"services", json::object()}},
         {{"services", {{"claude", false}}}},
         {"claude_kick true"}},
        {"service text counts as on",
         {{"services", {{"claude", false}}}},
         {{"services", {{"claude", "yes"}}}},
         {"claude_kick true"}},
        {"source wins over the rest",
         {{"claude", {{"source", "a"}, {"x", 1}}}},
         {{"claude", {{"source", "b"}, {"x", 2}}}, {"services", {{"claude", false}}}},
         {"claude_kick true"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Starts each row afresh from the defaults and clears the log, so the rows do not depend
        // on their order.
        start_with(c.before);
        ASSERT_TRUE(state::settings_set(app_, c.patch));
        EXPECT_EQ(log_, c.expected);
    }
}

TEST_F(SettingsSet, DeskIconsSetTheFlagThenPublishThenTellTheWorker) {
    start_with({{"desk_icons", true}});
    // Gives the topic a known old value. Without it the first log line could not show that the
    // topic still said true when the flag was already off.
    state::hub_publish_bool(app_, "desk-icons-on", true);
    ASSERT_TRUE(state::settings_set(app_, {{"desk_icons", false}}));
    // The first line is written with the topic still at true, the second with it at false, which
    // places the publish between the two calls.
    EXPECT_THAT(log_, ElementsAre("desk_icons_enabled off topic true", "desk_icons_refresh topic false"));
    EXPECT_EQ(state::hub_get("desk-icons-on"), json(false));
}

TEST_F(SettingsSet, CustomItemsOrBarItemsRestartTheCustomWidgets) {
    start_with({{"custom_items", json::array()}, {"bar_items", nullptr}});
    // Each of the two keys is enough to restart, and the call gets both current values either way.
    // The second line therefore still shows the bar items set by the first patch.
    ASSERT_TRUE(state::settings_set(app_, {{"bar_items", {{"left", {"clock"}}}}}));
    ASSERT_TRUE(state::settings_set(app_, {{"custom_items", {{{"id", "a"}}}}}));
    EXPECT_THAT(
        log_, ElementsAre(R"(custom_start [] {"left":["clock"]})", R"(custom_start [{"id":"a"}] {"left":["clock"]})"));
}

TEST_F(SettingsSet, BarModeChangesQueueOneJobWithTheOldRecord) {
    start_with({{"bar_mode", {{"0,0", "pinned"}}}});
    // Adding "auto" for a monitor without an entry changes the map.
    ASSERT_TRUE(state::settings_set(app_, {{"bar_mode", {{"0,0", "pinned"}, {"1920,0", "auto"}}}}));
    // Only queued so far. By the time the job runs, the stored record is already the new one, so
    // the old modes in the log must have been kept with the job.
    EXPECT_THAT(log_, IsEmpty());
    EXPECT_THAT(run_queued(), ElementsAre("job"));
    EXPECT_THAT(log_, ElementsAre(R"(apply_bar_modes {"0,0":"pinned"} -> {"0,0":"pinned","1920,0":"auto"})"));
}

TEST_F(SettingsSet, FloatWindowsAreEnsuredByAMainThreadJobWhenTheListChanges) {
    const json top = {{"id", "clock"}, {"top", true}};
    const json low = {{"id", "clock"}, {"x", 5}};
    // No widget has "top" set yet, so the list of keys starts out empty.
    start_with({{"widgets", {{"0,0", {low}}}}});
    // Windows are made on the main thread only.
    ASSERT_TRUE(state::settings_set(app_, {{"widgets", {{"0,0", {top}}, {"1920,0", {low}}}}}));
    // The key list goes from [] to ["0,0"]. Monitor "1920,0" gained a widget but not a top one, so
    // it is absent from the logged keys.
    EXPECT_THAT(run_queued(), ElementsAre("job"));
    // Same list of keys: nothing; a monitor that no longer asks keeps its window (nothing here).
    ASSERT_TRUE(state::settings_set(app_, {{"widgets", {{"0,0", {top, low}}}}}));
    ASSERT_TRUE(state::settings_set(app_, {{"widgets", {{"0,0", {low}}}}}));
    // Two patches, one job: the first leaves the list at ["0,0"] although the widgets changed, and
    // only the second, which empties it, queues work.
    EXPECT_THAT(run_queued(), ElementsAre("job"));
    EXPECT_THAT(log_, ElementsAre(R"(ensure_float_windows ["0,0"])", R"(ensure_float_windows [])"));
}

TEST_F(SettingsSet, AFailedSaveIsReportedAfterTheChangeTookEffect) {
    start_with({{"autostart", true}});
    // A directory with something in it stands where the temporary file should go, so it can be
    // neither opened for writing nor simply replaced by a file.
    fs::create_directories(kelvane() / "settings.tmp" / "blocked");  // the save cannot write settings.tmp
    auto r = state::settings_set(app_, {{"autostart", false}, {"accent", "rose"}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("Не удалось сохранить настройки"));
    // In memory, on the topic and in the side effects the change is made all the same.
    EXPECT_EQ(state::settings_load().accent, "rose");
    // An error from settings_set therefore does not mean that nothing changed: listeners got the
    // event and the reaction ran. Only the file is absent, as start_with removed it.
    EXPECT_EQ(settings_events(), 1u);
    EXPECT_THAT(log_, ElementsAre("sync_autostart off"));
    EXPECT_FALSE(fs::exists(settings_file()));
}

#ifndef _WIN32

namespace standin = platform::standin;

TEST_F(SettingsSet, BarHeightResizesEveryBarThroughMainThreadJobs) {
    standin::reset();
    standin::MonitorConfig m;
    m.rect = {0, 0, 2880, 1620};
    // At a scale of 1.5 the theme's numbers differ from the pixels handed to the bars, so a
    // forgotten conversion would show.
    m.scale = 1.5;
    standin::set_monitors({m}, false);
    auto proc = [](platform::HWND h, platform::UINT msg, platform::WPARAM w, platform::LPARAM l) {
        return platform::DefWindowProcW(h, msg, w, l);
    };
    const auto b0 = platform::CreateWindowExW(0, "TestBar", "bar-0", platform::WS_POPUP, 0, 0, 2880, 69, {}, proc);
    const auto b1 = platform::CreateWindowExW(0, "TestBar", "bar-1", platform::WS_POPUP, 0, 0, 2880, 69, {}, proc);
    // The reaction lists three labels but only two are known here, so the third must be skipped
    // without stopping the others.
    queue_->windows_by_label = {{std::string("bar-0"), b0}, {std::string("bar-1"), b1}};  // "bar-gone" has no window

    start_with({{"bar_theme", {{"height", 40}, {"radius", 8}}}});
    // The radius is no metric: saved and published, no bar touched.
    ASSERT_TRUE(state::settings_set(app_, {{"bar_theme", {{"height", 40}, {"radius", 12}}}}));
    EXPECT_EQ(settings_events(), 1u);
    EXPECT_TRUE(queue_->jobs.empty());

    // One patch changes both a metric and a mode, to show the order of two reactions that both
    // defer their work.
    ASSERT_TRUE(state::settings_set(
        app_, {{"bar_theme", {{"height", 44}, {"radius", 12}}}, {"bar_mode", {{"0,0", "pinned"}}}}));
    EXPECT_THAT(log_, IsEmpty());  // all of it waits for the main thread
    // The metrics jobs come before the modes job.
    EXPECT_THAT(run_queued(), ElementsAre("job", "job", "job"));
    // At scale 1.5 the height 44 becomes 66. The theme sets no top or side, so the fallbacks 6 and
    // 10 apply and become 9 and 15.
    EXPECT_THAT(log_, ElementsAre("set_bar_metrics bar-0 66 9 15 9", "set_bar_metrics bar-1 66 9 15 9",
                                  R"(apply_bar_modes {} -> {"0,0":"pinned"})"));
    platform::DestroyWindow(b0);
    platform::DestroyWindow(b1);
    standin::reset();
}

#endif

}  // namespace
}  // namespace kelvane::core::settingstest
