// Display changes, Explorer restarts and resume as the bar windows see them: debounced jobs
// on the shell's timers (a fake clock), and the bars' own part of a display change.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include "bar/app_bars.hpp"
#include "bar/display.hpp"
#include "platform/messages.hpp"
#include "platform/power.hpp"
#include "platform/window.hpp"
#include "support/standin_world.hpp"

namespace kelvane::bar {
namespace {

namespace pf = kelvane::platform;
using namespace std::chrono_literals;
using worldtest::RecordingShell;
using worldtest::StandinWorld;

// Runs system messages through real bar window handlers and checks when the resulting jobs fire on
// a fake clock. A message sent to a registered bar schedules a job on its shell's timers,
// advancing the clock fires it, and record_run notes the time in g_runs. These globals outlive a
// test, so the fixture resets them before any message is sent. The last two tests skip the timers
// and call adapt_bars_to_displays directly, comparing its answer, its log and the stored
// signature.
std::vector<std::chrono::milliseconds> g_runs;
RecordingShell* g_shell = nullptr;
// Serves all three hooks, so g_runs holds times only; the kind of job shows in its delay.
void record_run(const shell::ShellHandle&) { g_runs.push_back(g_shell->now()); }

class DisplayJobs : public ::testing::Test {
protected:
    void SetUp() override {
        g_runs.clear();
        g_shell = rec.get();
        auto monitors = rec->monitors();
        for (std::size_t i = 0; i < 2; ++i) {
            hwnd[i] = worldtest::plain_window();
            register_bar_window(app, hwnd[i], i, (*monitors)[i], BarMetrics{});
        }
        // Recording hooks take the place of the jobs' work, so these tests measure scheduling
        // alone.
        set_system_event_hooks(
            {.displays_changed = record_run, .explorer_restarted = record_run, .resumed = record_run});
    }
    StandinWorld world{{worldtest::Monitor{0, 0}, worldtest::Monitor{1920, 0}}};
    std::shared_ptr<RecordingShell> rec = std::make_shared<RecordingShell>();
    shell::ShellHandle app{rec};
    pf::HWND hwnd[2];
};

// Messages go out at 0, 200, 400, 600 and 800 ms, alternating between the bars. Both bars and both
// message kinds share one debounce, so each message restarts the 1200 ms wait.
TEST_F(DisplayJobs, ABurstOnTwoBarsRunsOnceAfterTheLastMessage) {
    for (int i = 0; i < 5; ++i) {
        pf::SendMessageW(hwnd[i % 2], i == 3 ? pf::WM_DPICHANGED : pf::WM_DISPLAYCHANGE, 0, 0);
        rec->advance(200ms);
    }
    // The last message came at 800 ms.
    rec->advance(1199ms - 200ms);
    // The loop ends at 1000 ms, so the clock now reads 1999 ms, one short of 800 + 1200.
    EXPECT_TRUE(g_runs.empty());
    rec->advance(10s);
    EXPECT_EQ(g_runs, (std::vector<std::chrono::milliseconds>{2000ms}));
}

TEST_F(DisplayJobs, EachKindHasItsOwnDelayAndCounter) {
    pf::SendMessageW(hwnd[0], pf::WM_POWERBROADCAST, pf::PBT_APMRESUMEAUTOMATIC, 0);
    pf::SendMessageW(hwnd[1], pf::WM_POWERBROADCAST, pf::PBT_APMRESUMESUSPEND, 0);
    pf::SendMessageW(hwnd[0], taskbar_created_message(), 0, 0);
    pf::SendMessageW(hwnd[1], pf::WM_DISPLAYCHANGE, 0, 0);
    rec->advance(5s);
    // In firing order, not sending order: display change after 1200 ms, Explorer restart after
    // 1500 ms, resume after 2500 ms. The two resume messages merge into one run, and no kind
    // cancels another.
    EXPECT_EQ(g_runs, (std::vector<std::chrono::milliseconds>{1200ms, 1500ms, 2500ms}));
}

TEST_F(DisplayJobs, ABarWithoutAShellSchedulesNothing) {
    const pf::HWND lone = worldtest::plain_window();
    // An empty handle gives the bar no timers to schedule on. The fixture's own bars get no
    // message here, so the pending count must be zero.
    register_bar_window({}, lone, 2, (*rec->monitors())[0], BarMetrics{});
    pf::SendMessageW(lone, taskbar_created_message(), 0, 0);
    pf::SendMessageW(lone, pf::WM_DISPLAYCHANGE, 0, 0);
    EXPECT_EQ(rec->pending_timers(), 0u);
}

TEST_F(DisplayJobs, ABarKeepsItsShellUntilItsWindowIsDestroyed) {
    // The baseline already includes the references held by the fixture and its two bars.
    const long before = rec.use_count();
    const pf::HWND bar = worldtest::plain_window();
    register_bar_window(app, bar, 2, (*rec->monitors())[0], BarMetrics{});
    EXPECT_EQ(rec.use_count(), before + 1);
    // Subclassing the window again replaces its copy rather than adding one.
    register_bar_window(app, bar, 2, (*rec->monitors())[0], BarMetrics{});
    EXPECT_EQ(rec.use_count(), before + 1);
    ASSERT_TRUE(pf::DestroyWindow(bar));
    EXPECT_EQ(rec.use_count(), before);
}

TEST_F(DisplayJobs, TheRealExplorerRestartReachesEveryBar) {
    worldtest::standin::restart_explorer();
    // The messages must be dispatched before the clock moves, or the 1500 ms wait would not start
    // at zero.
    while (pf::dispatch_one_message()) {}
    rec->advance(3s);
    EXPECT_EQ(g_runs, (std::vector<std::chrono::milliseconds>{1500ms}));
}

TEST_F(DisplayJobs, AnUnreadableMonitorListKeepsTheLastSignature) {
    store_display_signature(display_signature(app));
    const DisplaySignature before = display_signature(app);
    ASSERT_EQ(before.size(), 2u);
    rec->fail_monitors("EnumDisplayMonitors failed");
    testing::internal::CaptureStderr();
    EXPECT_EQ(adapt_bars_to_displays(app), DisplayChange::Same);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[system] monitor list unreadable (EnumDisplayMonitors failed)"), std::string::npos) << err;
    // Storing hands back the signature held until then, so this reads the kept value and puts the
    // same one back.
    EXPECT_EQ(store_display_signature(before), before);
    EXPECT_EQ(snapshot_app_bars().size(), 2u);

    // The next change reads again and is compared with the signature kept.
    rec->set_monitors(
        {worldtest::monitor_info(0, 0, 1920, 1080, 1.25), worldtest::monitor_info(1920, 0, 1920, 1080, 1.0)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(adapt_bars_to_displays(app), DisplayChange::BarsAdapted);
    EXPECT_NE(testing::internal::GetCapturedStderr().find(
                  "[system] displays changed: [(0, 0, 1920, 1080, 1000), (1920, 0, 1920, 1080, 1000)] -> "
                  "[(0, 0, 1920, 1080, 1250), (1920, 0, 1920, 1080, 1000)]"),
              std::string::npos);
    // 40 * 1.25 = 50, so the new scale reached the registry entry.
    EXPECT_EQ(find_app_bar("bar-0")->height, 50);
}

TEST_F(DisplayJobs, AnUnchangedLayoutIsNoChangeAndLogsNothing) {
    store_display_signature(display_signature(app));
    testing::internal::CaptureStderr();
    EXPECT_EQ(adapt_bars_to_displays(app), DisplayChange::Same);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    rec->set_monitors({worldtest::monitor_info(0, 0, 1920, 1080, 1.0)});
    testing::internal::CaptureStderr();
    EXPECT_EQ(adapt_bars_to_displays(app), DisplayChange::MonitorCountChanged);
    // Ends the capture and drops the text; GoogleTest allows only one stderr capture at a time.
    testing::internal::GetCapturedStderr();
}

}  // namespace
}  // namespace kelvane::bar
