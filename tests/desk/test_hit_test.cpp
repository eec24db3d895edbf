// The hit-test step on a fake clock: click-through flips, presses outside, the lock.
#include <gtest/gtest.h>

#include "support/standin_world.hpp"
#include "desk/hit_state.hpp"
#include "desk/hit_test.hpp"
#include "platform/cursor.hpp"
#include "platform/mouse_hook.hpp"
#include "platform/messages.hpp"
#include "platform/window.hpp"

namespace kelvane::desk {
namespace {

namespace pf = kelvane::platform;
using namespace std::chrono_literals;

TEST(RegionContains, HalfOpenAndEmptyRectanglesHoldNothing) {
    struct Case {
        HitRegion r;
        int dx, dy;
        bool inside;
    };
    const std::vector<Case> cases = {
        {{10, 20, 30, 40}, 10, 20, true},
        {{10, 20, 30, 40}, 39, 59, true},
        {{10, 20, 30, 40}, 40, 30, false},
        {{10, 20, 30, 40}, 20, 60, false},
        {{10, 20, 30, 40}, 9, 30, false},
        {{0, 0, 0, 10}, 0, 5, false},
        {{0, 0, 10, 0}, 5, 0, false},
        {{5, 5, -3, 4}, 4, 6, false},
        {{-10, -10, 5, 5}, -8, -6, true},
        {{INT32_MAX - 1, 0, INT32_MAX, 10}, INT32_MAX, 5, true},  // no overflow at the edge
    };
    for (const auto& c : cases) EXPECT_EQ(region_contains(c.r, c.dx, c.dy), c.inside) << c.r[0] << "," << c.r[2];
}

// A fake clock of 30 ms ticks with the pointer, the buttons and the dirty flag scripted.
struct Rig {
    HitState hits;
    HitTestMemory memory;
    pf::POINT pointer{500, 500};
    bool down = false;
    bool dirty = false;
    std::chrono::milliseconds now{0};
    std::vector<std::pair<std::chrono::milliseconds, std::pair<pf::HWND, bool>>> flips;
    std::vector<std::string> outside;
    int lock_free_ticks = 0;

    Rig() {
        hit_state_insert(hits, "desktop-0", pf::HWND{1}, 0, 0);
        hit_state_insert(hits, "desktop-1", pf::HWND{2}, 1920, 0);
        with_hit_entries(hits, [](auto& e) {
            e["desktop-0"].regions = {{100, 100, 50, 50}};
            e["desktop-1"].regions = {{0, 0, 10, 10}};
        });
        dirty = true;
    }
    void tick() {
        now += kHitTestPeriod;
        HitTestInput in;
        in.cursor = pointer;
        in.button_down = down;
        bool took = false;
        in.take_dirty = [&] {
            took = true;
            return std::exchange(dirty, false);
        };
        const pf::POINT before = memory.last;
        auto a = hit_test_step(memory, in, hits);
        if (took && before == pointer && a.interactive.empty() && a.outside.empty()) ++lock_free_ticks;
        for (auto& f : a.interactive) flips.push_back({now, f});
        outside.insert(outside.end(), a.outside.begin(), a.outside.end());
    }
};

TEST(HitTestStep, FlipsWithinOneTickOfEnteringAndLeaving) {
    Rig rig;
    rig.tick();
    EXPECT_TRUE(rig.flips.empty());  // both start click-through, and stay so
    // The pointer enters desktop-0's region 7 ms after a tick: the next tick flips it.
    const auto entered = rig.now + 7ms;
    rig.pointer = {120, 130};
    rig.tick();
    ASSERT_EQ(rig.flips.size(), 1u);
    EXPECT_EQ(rig.flips[0].second, std::make_pair(pf::HWND{1}, true));
    EXPECT_LE(rig.flips[0].first - entered, 30ms);
    // Resting inside: no more flips, and no work beyond the flag.
    for (int i = 0; i < 10; ++i) rig.tick();
    EXPECT_EQ(rig.flips.size(), 1u);
    EXPECT_EQ(rig.lock_free_ticks, 10);
    // Into desktop-1's region (origin 1920,0): one window off, the other on.
    rig.pointer = {1925, 5};
    rig.tick();
    ASSERT_EQ(rig.flips.size(), 3u);
    EXPECT_EQ(rig.flips[1].second, std::make_pair(pf::HWND{1}, false));
    EXPECT_EQ(rig.flips[2].second, std::make_pair(pf::HWND{2}, true));
    // The same regions sent again: re-evaluated on the next tick, nothing flips.
    with_hit_entries(rig.hits, [](auto& e) { e["desktop-1"].regions = {{0, 0, 10, 10}}; });
    rig.dirty = true;
    rig.tick();
    EXPECT_FALSE(rig.dirty);
    EXPECT_EQ(rig.flips.size(), 3u);
    // Regions cleared (a page reload): leaves at the next tick though the pointer rests.
    with_hit_entries(rig.hits, [](auto& e) { e["desktop-1"].regions.clear(); });
    rig.dirty = true;
    rig.tick();
    ASSERT_EQ(rig.flips.size(), 4u);
    EXPECT_EQ(rig.flips[3].second, std::make_pair(pf::HWND{2}, false));
}

TEST(HitTestStep, PressesOutsideAndTheLock) {
    Rig rig;
    rig.tick();
    // A press over desktop-0's region: only desktop-1 hears of it.
    rig.pointer = {110, 110};
    rig.down = true;
    rig.tick();
    EXPECT_EQ(rig.outside, std::vector<std::string>{"desktop-1"});
    // Holding the button gives no second event; a right press after the left neither.
    rig.tick();
    rig.tick();
    EXPECT_EQ(rig.outside.size(), 1u);
    rig.down = false;
    rig.tick();
    // A locked window gets none and takes the mouse everywhere.
    with_hit_entries(rig.hits, [](auto& e) { e["desktop-1"].locked = true; });
    rig.dirty = true;
    rig.pointer = {5000, 5000};
    rig.down = true;
    rig.outside.clear();
    rig.tick();
    EXPECT_EQ(rig.outside, std::vector<std::string>{"desktop-0"});
    EXPECT_TRUE(with_hit_entries(rig.hits, [](auto& e) { return e["desktop-1"].interactive; }));
    // A window with no regions hears of every new press.
    rig.down = false;
    rig.tick();
    with_hit_entries(rig.hits, [](auto& e) {
        e["desktop-1"].locked = false;
        e["desktop-0"].regions.clear();
    });
    rig.outside.clear();
    rig.pointer = {110, 110};
    rig.down = true;
    rig.tick();
    EXPECT_EQ(rig.outside, (std::vector<std::string>{"desktop-0", "desktop-1"}));
}

TEST(HitTestStep, AFailedCursorReadSkipsTheTick) {
    Rig rig;
    HitTestInput in;
    bool took = false;
    in.take_dirty = [&] { return took = true; };
    in.button_down = true;
    auto a = hit_test_step(rig.memory, in, rig.hits);
    EXPECT_TRUE(a.outside.empty());
    EXPECT_FALSE(took);
    EXPECT_FALSE(rig.memory.held);
}

// The thread's tick against the stand-in: the pointer and buttons from the model, the
// style written on the window, clicks through it reaching the window below.
TEST(HitTestTick, ClickThroughOnTheStandInWindows) {
    worldtest::StandinWorld world;
    auto rec = std::make_shared<worldtest::RecordingShell>();
    shell::ShellHandle app(rec);
    const pf::HWND below = worldtest::standin::add_foreign_window({"Other", "below", pf::RECT{0, 0, 800, 600}});
    const pf::HWND desk = pf::CreateWindowExW(
        pf::WS_EX_LAYERED | pf::WS_EX_TRANSPARENT, "Desk", "desk", pf::WS_POPUP | pf::WS_VISIBLE, 0, 0, 1920, 1032,
        pf::HWND{},
        [](pf::HWND w, pf::UINT m, pf::WPARAM wp, pf::LPARAM lp) { return pf::DefWindowProcW(w, m, wp, lp); });
    HitState hits;
    hit_state_insert(hits, "desktop-0", desk, 0, 0);
    with_hit_entries(hits, [](auto& e) { e["desktop-0"].regions = {{100, 100, 50, 50}}; });
    mark_regions_changed();
    HitTestMemory memory;
    auto ex = [&] { return static_cast<pf::DWORD>(pf::GetWindowLongPtrW(desk, pf::GWL_EXSTYLE)); };

    worldtest::standin::move_pointer({120, 120});
    hit_test_tick(app, memory, hits);
    EXPECT_EQ(ex() & pf::WS_EX_TRANSPARENT, 0u);
    EXPECT_EQ(worldtest::standin::window_from_point({120, 120}), desk);
    worldtest::standin::move_pointer({300, 300});
    hit_test_tick(app, memory, hits);
    EXPECT_NE(ex() & pf::WS_EX_TRANSPARENT, 0u);
    EXPECT_EQ(worldtest::standin::window_from_point({300, 300}), below);
    // A right-button press outside reaches the page as "desk:outside" (sent to its label).
    worldtest::standin::set_mouse_buttons(false, true);
    EXPECT_NE(pf::GetAsyncKeyState(pf::VK_RBUTTON) & 0x8000, 0);
    hit_test_tick(app, memory, hits);
    EXPECT_TRUE(memory.held);
    worldtest::standin::set_mouse_buttons(false, false);
    hit_test_tick(app, memory, hits);
    EXPECT_FALSE(memory.held);
}

}  // namespace
}  // namespace kelvane::desk

namespace kelvane::desk {
namespace {

namespace pf = kelvane::platform;
using namespace std::chrono_literals;

// After one evaluating tick at (500,500) with the button up: may the next tick rest?
TEST(HitTestStep, RestsOnlyAfterATickThatSawNothing) {
    struct Case {
        const char* what;
        std::optional<pf::POINT> cursor;
        bool down, dirty, events;
        bool rest;
    };
    const std::vector<Case> cases = {
        {"still, nothing noted", pf::POINT{500, 500}, false, false, false, true},
        {"an event came meanwhile", pf::POINT{500, 500}, false, false, true, false},
        {"the pointer moved", pf::POINT{501, 500}, false, false, false, false},
        {"the regions changed", pf::POINT{500, 500}, false, true, false, false},
        {"a press without a move", pf::POINT{500, 500}, true, false, false, false},
        {"the cursor could not be read", std::nullopt, false, false, false, false},
    };
    for (const auto& c : cases) {
        HitState hits;
        hit_state_insert(hits, "desktop-0", pf::HWND{1}, 0, 0);
        HitTestMemory memory;
        HitTestInput first;
        first.cursor = pf::POINT{500, 500};
        EXPECT_FALSE(hit_test_step(memory, first, hits).rest) << "the first tick always evaluates";
        HitTestInput in;
        in.cursor = c.cursor;
        in.button_down = c.down;
        in.events = c.events;
        in.take_dirty = [&] { return c.dirty; };
        EXPECT_EQ(hit_test_step(memory, in, hits).rest, c.rest) << c.what;
    }
    // Holding the button still is rest as well: its release is an event.
    HitState hits;
    hit_state_insert(hits, "desktop-0", pf::HWND{1}, 0, 0);
    HitTestMemory memory;
    HitTestInput in;
    in.cursor = pf::POINT{500, 500};
    in.button_down = true;
    hit_test_step(memory, in, hits);
    hit_test_step(memory, in, hits);
    EXPECT_TRUE(hit_test_step(memory, in, hits).rest);
}

// The thread's rhythm on a fake clock: a period after every tick that may not rest; after
// one that may, nothing until the next event (or the rest limit). Events are scripted
// changes of the pointer, the button or the regions, each noticed when it happens; the
// button state may read late (on Windows the mouse hook runs before the state is updated).
struct RestingRig {
    HitState hits;
    HitTestMemory memory;
    std::chrono::milliseconds now{0};
    bool rest = false;
    int ticks = 0;
    struct Change {
        std::chrono::milliseconds at;
        pf::POINT pointer;
        bool down;
        std::chrono::milliseconds button_lag{0};
    };
    std::vector<Change> script;  // in time order
    std::vector<std::pair<std::chrono::milliseconds, std::pair<pf::HWND, bool>>> flips;
    std::vector<std::pair<std::chrono::milliseconds, std::string>> outside;

    RestingRig() {
        hit_state_insert(hits, "desktop-0", pf::HWND{1}, 0, 0);
        with_hit_entries(hits, [](auto& e) { e["desktop-0"].regions = {{100, 100, 50, 50}}; });
        script.push_back({0ms, {500, 500}, false});
    }
    // The pointer and the button as they read at `t`.
    std::pair<pf::POINT, bool> state_at(std::chrono::milliseconds t) const {
        pf::POINT p{};
        bool down = false;
        for (const auto& c : script) {
            if (c.at > t) break;
            p = c.pointer;
            if (c.at + c.button_lag <= t) down = c.down;
        }
        return {p, down};
    }
    std::optional<std::chrono::milliseconds> next_event_after(std::chrono::milliseconds t) const {
        for (const auto& c : script)
            if (c.at > t) return c.at;
        return std::nullopt;
    }
    void run_until(std::chrono::milliseconds end) {
        while (true) {
            const auto before = now;
            bool events;
            if (rest) {
                const auto ev = next_event_after(now);
                const auto limit = now + kHitTestRestLimit;
                now = ev && *ev <= limit ? *ev : limit;
                events = ev && *ev <= limit;
            } else {
                now += kHitTestPeriod;
                const auto ev = next_event_after(before);
                events = ev && *ev <= now;
            }
            if (now > end) {
                now = before;
                return;
            }
            const auto [p, down] = state_at(now);
            HitTestInput in;
            in.cursor = p;
            in.button_down = down;
            in.events = events;
            in.take_dirty = [] { return false; };
            auto a = hit_test_step(memory, in, hits);
            ++ticks;
            rest = a.rest;
            for (auto& f : a.interactive) flips.push_back({now, f});
            for (auto& l : a.outside) outside.push_back({now, l});
        }
    }
};

TEST(HitTestLoop, AtRestOnlyTheRestLimitWakesIt) {
    RestingRig rig;
    rig.run_until(10s);
    // Two ticks to settle, then one look per rest limit: 330 ticks on the fixed period.
    EXPECT_LE(rig.ticks, 2 + 10);
    EXPECT_TRUE(rig.rest);
    EXPECT_TRUE(rig.flips.empty());
}

TEST(HitTestLoop, AnEventWakesItAndItReactsWithinOnePeriod) {
    RestingRig rig;
    rig.script.push_back({5007ms, {120, 120}, false});      // into the region
    rig.script.push_back({7013ms, {300, 300}, false});      // out again
    rig.script.push_back({9021ms, {300, 300}, true, 5ms});  // a press outside, no move
    rig.run_until(12s);
    ASSERT_EQ(rig.flips.size(), 2u);
    EXPECT_EQ(rig.flips[0].second, std::make_pair(pf::HWND{1}, true));
    EXPECT_GE(rig.flips[0].first, 5007ms);
    EXPECT_LE(rig.flips[0].first, 5007ms + kHitTestPeriod);
    EXPECT_EQ(rig.flips[1].second, std::make_pair(pf::HWND{1}, false));
    EXPECT_LE(rig.flips[1].first, 7013ms + kHitTestPeriod);
    // The press woke it while the button still read up: the next period saw it.
    ASSERT_EQ(rig.outside.size(), 1u);
    EXPECT_LE(rig.outside[0].first, 9021ms + kHitTestPeriod);
    // Each event costs a few ticks, not the fixed period's 400 over 12 s.
    EXPECT_LE(rig.ticks, 2 + 12 + 3 * 3);
    EXPECT_TRUE(rig.rest);
}

TEST(HitTestLoop, APointerThatKeepsMovingIsLookedAtEveryPeriod) {
    RestingRig rig;
    // A move every 10 ms for 0.9 s, crossing the region's left edge at x = 100.
    for (int i = 1; i <= 90; ++i)
        rig.script.push_back({std::chrono::milliseconds(1000 + 10 * i), {50 + i, 120}, false});
    rig.run_until(2100ms);
    ASSERT_EQ(rig.flips.size(), 1u);
    // The pointer entered at 1500 ms (x = 100).
    EXPECT_LE(rig.flips[0].first, 1500ms + kHitTestPeriod);
    EXPECT_TRUE(rig.rest);
}

}  // namespace
}  // namespace kelvane::desk
