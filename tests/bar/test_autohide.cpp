// Auto-hide on a fake clock, and the tick against the stand-in desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "bar/autohide.hpp"
#include "bar/sticky.hpp"
#include "platform/messages.hpp"
#include "platform/mouse_hook.hpp"
#include "platform/window.hpp"
#include "support/standin_world.hpp"

namespace kelvane::bar {
namespace {

namespace pf = kelvane::platform;
using namespace std::chrono_literals;
using worldtest::RecordingShell;
using worldtest::StandinWorld;

// A registered auto bar on a monitor, placed with the default metrics at scale 1.
AppBarEntry auto_bar(const std::string& label, pf::RECT monitor) {
    AppBarEntry e;
    e.label = label;
    e.monitor = monitor;
    e.height = 40;
    e.top = 6;
    e.side = 10;
    e.bottom = 6;
    e.bar = {monitor.left + 10, monitor.top + 6, monitor.right - 10, monitor.top + 46};
    return e;
}

struct Published {
    std::string label;
    bool visible;
    std::chrono::milliseconds at;
    bool operator==(const Published&) const = default;
};
void PrintTo(const Published& p, std::ostream* os) { *os << p.label << "=" << p.visible << "@" << p.at.count(); }

// Drives the step tick by tick, 30 ms apart, from a fixed start instant.
class Clocked {
public:
    explicit Clocked(std::vector<AppBarEntry> bars) : bars_(std::move(bars)) {}

    void tick(pf::POINT p) {
        now_ += kAutohideTick;
        AutohideInput in;
        in.now = start_ + now_;
        in.pointer = p;
        in.bars = &bars_;
        in.hold_counter = hold;
        in.modes_changed = std::exchange(modes_changed, false);
        in.popup_opener = popup;
        in.foreground = foreground;
        autohide_step(in, memory_, actions);
        for (const auto& pub : actions.publishes) published.push_back({std::string(pub.label), pub.visible, now_});
    }
    void stay(pf::POINT p, std::chrono::milliseconds span) {
        const auto until = now_ + span;
        while (now_ + kAutohideTick <= until) tick(p);
    }
    std::chrono::milliseconds elapsed() const { return now_; }

    std::uint32_t hold = 0;
    bool modes_changed = false;
    std::string popup;
    std::optional<pf::RECT> foreground;
    AutohideActions actions;
    std::vector<Published> published;

private:
    std::vector<AppBarEntry> bars_;
    AutohideMemory memory_;
    SteadyTime start_{};
    std::chrono::milliseconds now_{0};
};

const pf::RECT kMonitor{0, 0, 1920, 1080};
const pf::POINT kAway{900, 600};

TEST(Autohide, RestingOnTheSecondRowTooBrieflyPublishesNothing) {
    Clocked c({auto_bar("bar-0", kMonitor)});
    c.stay({500, 1}, 200ms);
    c.stay(kAway, 1s);
    EXPECT_TRUE(c.published.empty());
}

TEST(Autohide, RevealsOnceOnTheFirstTickAfterTheDelay) {
    Clocked c({auto_bar("bar-0", kMonitor)});
    c.stay({500, 0}, 300ms);
    // The first tick (30 ms) saw the pointer; 220 ms later is 250 ms, the next tick is 270 ms.
    EXPECT_EQ(c.published, (std::vector<Published>{{"bar-0", true, 270ms}}));
}

TEST(Autohide, TheSideGapIsNotPartOfTheEdge) {
    Clocked c({auto_bar("bar-0", kMonitor)});
    c.stay({9, 0}, 1s);     // bar left - 1
    c.stay({1910, 0}, 1s);  // bar right (exclusive)
    EXPECT_TRUE(c.published.empty());
    c.stay({10, 0}, 300ms);
    EXPECT_EQ(c.published.size(), 1u);
}

TEST(Autohide, ConcealsAfterThePointerLeavesTheMarginForTheHideDelay) {
    Clocked c({auto_bar("bar-0", kMonitor)});
    c.stay({500, 0}, 300ms);
    ASSERT_EQ(c.published.size(), 1u);
    c.stay({500, 46 + 5}, 2s);  // bar bottom + 5: inside the margin
    c.stay({4, 20}, 1s);        // bar left - 6: inside the margin
    EXPECT_EQ(c.published.size(), 1u);
    const auto left_at = c.elapsed() + kAutohideTick;
    c.stay({500, 46 + 6}, 600ms);
    ASSERT_EQ(c.published.size(), 2u);
    EXPECT_EQ(c.published[1], (Published{"bar-0", false, left_at + 450ms}));
}

TEST(Autohide, APopupOpenedFromTheBarKeepsItRevealed) {
    Clocked c({auto_bar("bar-0", kMonitor), auto_bar("bar-1", {1920, 0, 3840, 1080})});
    c.stay({500, 0}, 300ms);
    c.popup = "bar-0";
    c.stay(kAway, 5s);
    EXPECT_EQ(c.published.size(), 1u);
    c.popup = "bar-1";  // a popup of another bar does not hold this one
    c.stay(kAway, 480ms);
    ASSERT_EQ(c.published.size(), 2u);
    EXPECT_FALSE(c.published[1].visible);
}

TEST(Autohide, ThePopupClosingStartsTheHideDelay) {
    Clocked c({auto_bar("bar-0", kMonitor)});
    c.stay({500, 0}, 300ms);
    c.popup = "bar-0";
    c.stay(kAway, 3s);
    c.popup.clear();
    const auto closed_at = c.elapsed() + kAutohideTick;
    c.stay(kAway, 600ms);
    ASSERT_EQ(c.published.size(), 2u);
    EXPECT_EQ(c.published[1].at, closed_at + 450ms);
}

TEST(Autohide, AFullScreenWindowBlocksTheRevealAndTheStickyLine) {
    const pf::RECT lower{0, 0, 1920, 1080}, upper{0, -1080, 1920, 0};
    Clocked c({auto_bar("bar-0", upper), auto_bar("bar-1", lower)});
    c.foreground = pf::RECT{0, 0, 1920, 1080};
    c.stay({500, 0}, 1s);
    EXPECT_TRUE(c.published.empty());
    EXPECT_TRUE(c.actions.lines.empty());
    // A window that leaves one row of the monitor uncovered is no full-screen window; the
    // pointer has rested long enough meanwhile, so the next tick reveals.
    c.foreground = pf::RECT{0, 1, 1920, 1080};
    c.tick({500, 0});
    EXPECT_EQ(c.published, (std::vector<Published>{{"bar-1", true, 1020ms}}));
}

TEST(Autohide, MovesSwallowedByTheStickyEdgeHoldTheRevealBack) {
    Clocked c({auto_bar("bar-0", kMonitor)});
    for (int i = 0; i < 20; ++i) {
        ++c.hold;
        c.tick({500, 0});
    }
    EXPECT_TRUE(c.published.empty());
    c.stay({500, 0}, 300ms);  // the pointer rests on the edge: the delay runs from now
    EXPECT_EQ(c.published, (std::vector<Published>{{"bar-0", true, 600ms + 30ms + 240ms}}));
}

TEST(Autohide, AModeChangeForgetsWhatTheThreadKnewWithoutPublishing) {
    Clocked c({auto_bar("bar-0", kMonitor)});
    c.stay({500, 0}, 300ms);
    c.modes_changed = true;
    c.stay(kAway, 2s);
    EXPECT_EQ(c.published.size(), 1u);  // concealed in the thread's view: nothing to hide
}

TEST(Autohide, OnlyAutoBarsAreWatched) {
    auto pinned = auto_bar("bar-0", kMonitor);
    pinned.mode = BarMode::Pinned;
    auto off = auto_bar("bar-1", {1920, 0, 3840, 1080});
    off.mode = BarMode::Off;
    Clocked c({pinned, off});
    c.stay({500, 0}, 1s);
    c.stay({2500, 0}, 1s);
    EXPECT_TRUE(c.published.empty());
}

TEST(Autohide, StackedMonitorsGiveTheLowerConcealedBarAStickyZone) {
    const pf::RECT upper{0, -1080, 1920, 0}, lower{0, 0, 1920, 1080};
    Clocked c({auto_bar("bar-0", upper), auto_bar("bar-1", lower)});
    c.tick(kAway);
    EXPECT_EQ(c.actions.lines, (std::vector<StickyLine>{{0, 10, 1910}}));
    EXPECT_FALSE(c.actions.in_zone);
    for (pf::POINT p : {pf::POINT{10, 0}, pf::POINT{1909, 149}}) {
        c.tick(p);
        EXPECT_TRUE(c.actions.in_zone) << p.x << "," << p.y;
    }
    for (pf::POINT p : {pf::POINT{9, 10}, pf::POINT{1910, 10}, pf::POINT{500, 150}, pf::POINT{500, -1}}) {
        c.tick(p);
        EXPECT_FALSE(c.actions.in_zone) << p.x << "," << p.y;
    }
    // A revealed lower bar needs no edge.
    c.stay({500, 1}, 300ms);
    EXPECT_TRUE(c.actions.lines.empty());
}

// ---- the tick on the stand-in desktop ----------------------------------------------------

class AutohideOnDesktop : public ::testing::Test {
protected:
    void SetUp() override { detail::bar_reset_for_tests(); }
    void TearDown() override { detail::bar_reset_for_tests(); }
    StandinWorld world{{worldtest::Monitor{0, -1080}, worldtest::Monitor{0, 0}}};
    std::shared_ptr<RecordingShell> rec = std::make_shared<RecordingShell>();
    shell::ShellHandle app{rec};
    AutohideThreadState state;
    SteadyTime now{};
    void tick_for(std::chrono::milliseconds span) {
        for (auto t = 0ms; t < span; t += kAutohideTick) {
            now += kAutohideTick;
            autohide_tick(app, state, now);
        }
    }
};

TEST_F(AutohideOnDesktop, PublishesTheTopicAndPostsOneHookRequestPerZoneChange) {
    add_app_bar(auto_bar("bar-0", {0, -1080, 1920, 0}));
    add_app_bar(auto_bar("bar-1", {0, 0, 1920, 1080}));
    pf::MSG msg;
    pf::PeekMessageW(msg, pf::PM_NOREMOVE);
    sticky_shared().sticky_thread_id.store(pf::GetCurrentThreadId());
    auto take_requests = [&] {
        std::vector<pf::UINT> got;
        while (pf::PeekMessageW(msg, pf::PM_REMOVE)) got.push_back(msg.message);
        return got;
    };

    worldtest::standin::move_pointer({500, 600});
    tick_for(90ms);
    EXPECT_EQ(sticky_shared().lines.get().lines, (std::vector<StickyLine>{{0, 10, 1910}}));
    EXPECT_TRUE(take_requests().empty());
    worldtest::standin::move_pointer({500, 100});
    tick_for(90ms);
    worldtest::standin::move_pointer({600, 40});
    tick_for(90ms);
    EXPECT_EQ(take_requests(), (std::vector<pf::UINT>{kStickyInstallMessage}));
    worldtest::standin::move_pointer({500, 400});
    tick_for(90ms);
    EXPECT_EQ(take_requests(), (std::vector<pf::UINT>{kStickyRemoveMessage}));

    worldtest::standin::move_pointer({500, 0});
    tick_for(300ms);
    EXPECT_EQ(state::hub_get("bar-visible:bar-1"), true);
    EXPECT_EQ(rec->events_named("bar-visible:bar-1").size(), 1u);
    // Revealed, the bar needs no edge: the line goes and the hook is asked to leave.
    EXPECT_TRUE(sticky_shared().lines.get().lines.empty());
    EXPECT_EQ(take_requests(), (std::vector<pf::UINT>{kStickyInstallMessage, kStickyRemoveMessage}));
}

TEST_F(AutohideOnDesktop, AFullScreenProgramCountsButTheDesktopDoesNot) {
    const pf::RECT lower{0, 0, 1920, 1080};
    EXPECT_FALSE(fullscreen_on_monitor(lower));  // Progman is in front at the start
    const pf::HWND video = worldtest::standin::add_fullscreen_window(1, "Видео", "C:\\player.exe", 5151);
    EXPECT_TRUE(fullscreen_on_monitor(lower));
    EXPECT_FALSE(fullscreen_on_monitor({0, -1080, 1920, 0}));

    add_app_bar(auto_bar("bar-1", lower));
    worldtest::standin::move_pointer({500, 0});
    tick_for(600ms);
    EXPECT_TRUE(rec->events_named("bar-visible:bar-1").empty());
    const pf::HWND worker =
        worldtest::standin::add_foreign_window({.class_name = "WorkerW", .title = "", .rect = {0, -1080, 1920, 1080}});
    worldtest::standin::set_foreground(worker);
    tick_for(300ms);
    EXPECT_EQ(state::hub_get("bar-visible:bar-1"), true);
    worldtest::standin::remove_window(video);
}

}  // namespace
}  // namespace kelvane::bar

namespace kelvane::bar {
namespace {

namespace pf = kelvane::platform;
using namespace std::chrono_literals;

// The thread's rhythm on a fake clock: a period after every tick that may not rest; after
// one that may, nothing until the next scripted event (or the rest limit), which is
// noticed when it happens. Events change the pointer or the foreground window.
class Resting {
public:
    explicit Resting(std::vector<AppBarEntry> bars) : bars_(std::move(bars)) {}

    struct Change {
        std::chrono::milliseconds at;
        pf::POINT pointer;
        std::optional<pf::RECT> foreground;
    };
    std::vector<Change> script{{0ms, {900, 600}, std::nullopt}};  // in time order

    void run_until(std::chrono::milliseconds end) {
        for (;;) {
            const auto before = now;
            std::optional<std::chrono::milliseconds> ev;
            for (const auto& c : script)
                if (c.at > before) {
                    ev = c.at;
                    break;
                }
            bool events;
            if (rest) {
                const auto limit = before + kAutohideRestLimit;
                events = ev && *ev <= limit;
                now = events ? *ev : limit;
            } else {
                now = before + kAutohideTick;
                events = ev && *ev <= now;
            }
            if (now > end) {
                now = before;
                return;
            }
            const Change* cur = &script.front();
            for (const auto& c : script)
                if (c.at <= now) cur = &c;
            AutohideInput in;
            in.now = SteadyTime{} + now;
            in.pointer = cur->pointer;
            in.bars = &bars_;
            in.foreground = cur->foreground;
            in.events = events;
            autohide_step(in, memory_, actions_);
            ++ticks;
            rest = actions_.rest;
            for (const auto& pub : actions_.publishes) published.push_back({std::string(pub.label), pub.visible, now});
        }
    }

    std::chrono::milliseconds now{0};
    bool rest = false;
    int ticks = 0;
    std::vector<Published> published;

private:
    std::vector<AppBarEntry> bars_;
    AutohideMemory memory_;
    AutohideActions actions_;
};

const pf::RECT kScreen{0, 0, 1920, 1080};

TEST(AutohideRest, ConcealedAndStillItRestsUntilTheRestLimit) {
    Resting r({auto_bar("bar-0", kScreen)});
    r.run_until(10s);
    EXPECT_LE(r.ticks, 2 + 10);  // 333 on the fixed period
    EXPECT_TRUE(r.rest);
    EXPECT_TRUE(r.published.empty());
}

TEST(AutohideRest, ThePointerReachingTheEdgeWakesItAndTheDelaysHold) {
    Resting r({auto_bar("bar-0", kScreen)});
    r.script.push_back({4007ms, {500, 0}, std::nullopt});
    r.script.push_back({6011ms, {500, 300}, std::nullopt});
    r.run_until(8s);
    ASSERT_EQ(r.published.size(), 2u);
    // Revealed 220 ms after the arrival, at the latest one period later; concealed 450 ms
    // after the pointer left, likewise.
    EXPECT_TRUE(r.published[0].visible);
    EXPECT_GE(r.published[0].at, 4007ms + kRevealDelay);
    EXPECT_LE(r.published[0].at, 4007ms + kRevealDelay + kAutohideTick);
    EXPECT_FALSE(r.published[1].visible);
    EXPECT_GE(r.published[1].at, 6011ms + kHideDelay);
    EXPECT_LE(r.published[1].at, 6011ms + kHideDelay + kAutohideTick);
    // Revealed and the pointer resting on it: rest again, with nothing due.
    EXPECT_TRUE(r.rest);
    EXPECT_LE(r.ticks, 2 + 8 + 2 * (1 + 16 + 1));
}

TEST(AutohideRest, ARevealHeldBackByAFullScreenWindowWaitsForTheWindowToGo) {
    Resting r({auto_bar("bar-0", kScreen)});
    r.script.push_back({1000ms, {500, 0}, kScreen});
    r.script.push_back({5003ms, {500, 0}, std::nullopt});  // the full-screen window closed
    r.run_until(6s);
    ASSERT_EQ(r.published.size(), 1u);
    EXPECT_EQ(r.published[0].at, 5003ms);
    // Between the delay running out and the window going it rested.
    EXPECT_LE(r.ticks, 2 + 1 + 9 + 4 + 6);
}

}  // namespace
}  // namespace kelvane::bar
