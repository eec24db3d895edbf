// The sticky top edge: the hook's decisions on a fake clock, and the hook thread holding
// the pointer of the stand-in desktop.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "bar/autohide.hpp"
#include "bar/app_bars.hpp"
#include "bar/sticky.hpp"
#include "platform/cursor.hpp"
#include "platform/messages.hpp"
#include "platform/mouse_hook.hpp"
#include "support/standin_world.hpp"

namespace kelvane::bar {
namespace {

namespace pf = kelvane::platform;
using namespace std::chrono_literals;

bool no_buttons() { return false; }
bool left_button() { return true; }

// One line at y 0 from x 10 to 1910; the hold starts fresh.
struct Hook {
    StickyLines st{{{0, 10, 1910}}, {}, 0, {}};
    SteadyTime now{};
    StickyVerdict move(pf::POINT to, std::chrono::milliseconds later = 8ms, bool (*buttons)() = no_buttons) {
        now += later;
        return sticky_step(st, to, now, buttons);
    }
};

TEST(StickyStep, TheFirstCrossingIsHeldOnTheLine) {
    Hook h;
    EXPECT_FALSE(h.move({500, 3}).swallow);  // no previous position yet
    const auto v = h.move({520, -20});
    EXPECT_TRUE(v.swallow);
    EXPECT_EQ(v.put_at, (pf::POINT{520, 0}));
    EXPECT_EQ(h.st.push, 20);
    EXPECT_EQ(h.st.last_pointer, (pf::POINT{520, 0}));
}

TEST(StickyStep, PushingBeyondNinetyPixelsCrosses) {
    Hook h;
    h.move({500, 3});
    ASSERT_TRUE(h.move({500, -20}).swallow);
    EXPECT_TRUE(h.move({500, -30}).swallow);
    EXPECT_TRUE(h.move({500, -30}).swallow);
    EXPECT_EQ(h.st.push, 80);
    const auto v = h.move({500, -15});  // push 95
    EXPECT_FALSE(v.swallow);
    EXPECT_FALSE(h.st.hold_start);
    EXPECT_EQ(h.st.last_pointer, (pf::POINT{500, -15}));
}

TEST(StickyStep, ASlowPushIsReleasedAfterTheHoldLimit) {
    Hook h;
    h.move({500, 2});
    ASSERT_TRUE(h.move({500, -2}).swallow);
    EXPECT_TRUE(h.move({500, -2}, 640ms).swallow);  // 640 ms into the hold
    EXPECT_FALSE(h.move({500, -2}, 11ms).swallow);  // 651 ms
    // The next approach starts a new hold with push 0.
    h.move({500, 5});
    EXPECT_TRUE(h.move({500, -1}).swallow);
    EXPECT_EQ(h.st.push, 1);
}

TEST(StickyStep, MovesThatDoNotCrossPassFreely) {
    struct Case {
        const char* name;
        pf::POINT from, to;
        bool (*buttons)();
    };
    const Case cases[] = {
        {"drag with a button held", {500, 5}, {500, -20}, left_button},
        {"starts left of the line", {9, 5}, {40, -20}, no_buttons},
        {"starts at its right end", {1910, 5}, {1900, -20}, no_buttons},
        {"sideways along the line", {500, 0}, {700, 0}, no_buttons},
        {"downward", {500, 0}, {500, 40}, no_buttons},
        {"above the line already", {500, -5}, {500, -40}, no_buttons},
    };
    for (const auto& c : cases) {
        Hook h;
        h.move(c.from);
        EXPECT_FALSE(h.move(c.to, 8ms, c.buttons).swallow) << c.name;
        EXPECT_FALSE(h.st.hold_start) << c.name;
    }
}

TEST(StickyAfterTick, StoresChangedLinesAndForgetsTheHoldOutsideTheZone) {
    detail::bar_reset_for_tests();
    sticky_shared().lines.with([](StickyLines& st) {
        st.hold_start = SteadyTime{};
        st.last_pointer = pf::POINT{1, 1};
    });
    // No hook thread yet: nothing is posted, but the zone state is kept.
    EXPECT_EQ(sticky_after_tick({{0, 10, 1910}}, true), 0u);
    EXPECT_TRUE(sticky_shared().hook_wanted.load());
    EXPECT_TRUE(sticky_shared().lines.get().hold_start);
    EXPECT_EQ(sticky_after_tick({}, false), 0u);
    EXPECT_FALSE(sticky_shared().lines.get().hold_start);
    EXPECT_FALSE(sticky_shared().lines.get().last_pointer);
    detail::bar_reset_for_tests();
}

// The real thread and hook against the stand-in's pointer.
TEST(StickyHookThread, HoldsThePointerOnTheEdgeUntilPushedThrough) {
    worldtest::StandinWorld world{{worldtest::Monitor{0, -1080}, worldtest::Monitor{0, 0}}};
    detail::bar_reset_for_tests();
    std::thread hook_thread(sticky_hook_thread);
    while (sticky_shared().sticky_thread_id.load() == 0) std::this_thread::sleep_for(1ms);
    const pf::DWORD tid = sticky_shared().sticky_thread_id.load();
    auto wait_hooks = [](std::size_t n) {
        for (int i = 0; i < 2000 && worldtest::standin::mouse_hook_count() != n; ++i) std::this_thread::sleep_for(1ms);
        return worldtest::standin::mouse_hook_count();
    };
    auto pointer = [] {
        pf::POINT p;
        pf::GetCursorPos(p);
        return p;
    };

    worldtest::standin::move_pointer({500, 3});
    ASSERT_EQ(sticky_after_tick({{0, 10, 1910}}, true), kStickyInstallMessage);
    ASSERT_EQ(wait_hooks(1), 1u);
    worldtest::standin::move_pointer({500, 2});
    worldtest::standin::move_pointer({500, -20});
    EXPECT_EQ(pointer(), (pf::POINT{500, 0}));
    EXPECT_EQ(sticky_shared().hold_counter.load(), 1u);
    worldtest::standin::move_pointer({500, -30});
    worldtest::standin::move_pointer({500, -30});
    EXPECT_EQ(pointer(), (pf::POINT{500, 0}));
    worldtest::standin::move_pointer({500, -15});  // push 95: the move passes
    EXPECT_EQ(pointer(), (pf::POINT{500, -15}));
    EXPECT_EQ(sticky_shared().hold_counter.load(), 3u);

    // A drag is never held.
    worldtest::standin::move_pointer({500, 30});
    worldtest::standin::set_mouse_buttons(true, false);
    worldtest::standin::move_pointer({500, -30});
    EXPECT_EQ(pointer(), (pf::POINT{500, -30}));
    worldtest::standin::set_mouse_buttons(false, false);

    ASSERT_EQ(sticky_after_tick({{0, 10, 1910}}, false), kStickyRemoveMessage);
    EXPECT_EQ(wait_hooks(0), 0u);
    worldtest::standin::move_pointer({500, 30});
    worldtest::standin::move_pointer({500, -20});
    EXPECT_EQ(pointer(), (pf::POINT{500, -20}));

    pf::PostThreadMessageW(tid, pf::WM_QUIT, 0, 0);
    hook_thread.join();
    detail::bar_reset_for_tests();
}

}  // namespace
}  // namespace kelvane::bar
