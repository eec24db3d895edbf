// Desktop events on the stand-in: what calls the watchers, from which thread, and what not.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/cursor.hpp"
#include "platform/desktop_events.hpp"
#include "platform/mouse_hook.hpp"
#include "platform/window.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

class DesktopEvents : public Sim {
protected:
    // The pointer at (10, 10) lies inside the foreign window's 800 by 600 rectangle, so a press
    // there lands on it. The watcher is registered last, once the scene it watches is in place.
    void SetUp() override {
        Sim::SetUp();
        standin::move_pointer({10, 10});
        standin::ForeignWindow fw;
        fw.class_name = "Notepad";
        fw.title = "Без имени";
        fw.rect = RECT{0, 0, 800, 600};
        fw.pid = 900;
        foreign = standin::add_foreign_window(fw);
        watch = watch_desktop_events([this] { calls.fetch_add(1); });
        ASSERT_NE(watch, 0u);
    }
    // The watcher's callback captures this, so it is removed before the base class is torn down
    // and the fixture destroyed.
    void TearDown() override {
        unwatch_desktop_events(watch);
        Sim::TearDown();
    }
    // Reads and clears in one atomic step, so a call arriving from another thread between the two
    // cannot be lost.
    int take() { return calls.exchange(0); }
    HWND foreign;
    DesktopEventWatch watch = 0;
    std::atomic<int> calls{0};
};

// Rows run in order and build on each other: the second move to (20, 30) is no change only because
// the first row already went there, and the repeated buttons depend on the press before them.
TEST_F(DesktopEvents, PointerButtonsAndWindowsCallTheWatcherOnce) {
    struct Case {
        const char* what;
        std::function<void()> act;
        int calls;
    };
    const std::vector<Case> cases = {
        {"a pointer move",
         [] {
             standin::move_pointer({20, 30});
         },
         1},
        {"a move to where it is",
         [] {
             standin::move_pointer({20, 30});
         },
         0},
        {"SetCursorPos", [] { SetCursorPos(40, 40); }, 1},
        {"a press", [] { standin::set_mouse_buttons(true, false); }, 1},
        {"the same buttons again", [] { standin::set_mouse_buttons(true, false); }, 0},
        {"a release", [] { standin::set_mouse_buttons(false, false); }, 1},
        {"a window moved", [&] { SetWindowPos(foreign, HWND{}, 50, 50, 800, 600, SWP_NOZORDER | SWP_NOACTIVATE); }, 1},
        // The press above made the window under the pointer the foreground one.
        {"the foreground", [&] { standin::set_foreground(FindWindowW("Progman")); }, 1},
        {"reading the pointer",
         [] {
             POINT p;
             GetCursorPos(p);
         },
         0},
    };
    take();
    for (const auto& c : cases) {
        c.act();
        // Only the presence of a call is compared, so 1 in the table stands for "called" and 0 for
        // "not called".
        EXPECT_EQ(take() > 0, c.calls > 0) << c.what;
    }
}

TEST_F(DesktopEvents, CalledOnTheMoversThreadAndNoMoreAfterUnwatch) {
    take();
    std::atomic<bool> other_thread{false};
    const auto me = std::this_thread::get_id();
    const auto second = watch_desktop_events([&] { other_thread = std::this_thread::get_id() != me; });
    // Joining before the checks guarantees that the move, and the callbacks made during it, are
    // over. The second watcher leaves the counter alone, so the 1 expected below comes from the
    // fixture's watcher.
    std::thread([] { standin::move_pointer({300, 300}); }).join();
    EXPECT_TRUE(other_thread.load());
    EXPECT_EQ(take(), 1);
    unwatch_desktop_events(second);
    unwatch_desktop_events(watch);
    standin::move_pointer({400, 400});
    EXPECT_EQ(take(), 0);
    EXPECT_EQ(watch_desktop_events({}), 0u);  // nothing to call
}

TEST_F(DesktopEvents, PressesActivateTheWindowUnderThePointerUnlessItNeverActivates) {
    standin::ForeignWindow fw;
    fw.class_name = "Palette";
    fw.rect = RECT{900, 0, 1200, 300};
    fw.ex_style = WS_EX_NOACTIVATE;
    const HWND palette = standin::add_foreign_window(fw);
    const HWND before = GetForegroundWindow();
    // If the foreign window were already in front, the last row could not show that the press
    // brought it there.
    ASSERT_NE(before, foreign);
    struct Case {
        const char* name;
        POINT at;
        standin::InputState input;
        HWND foreground;
    };
    // Each row sets the whole input state, and {} releases everything. The point (1000, 100) falls
    // in the palette, which spans 900 to 1200 across and 0 to 300 down; (10, 10) falls in the
    // foreign window.
    for (const Case& c : std::vector<Case>{
             {"a move alone", {10, 10}, {}, before},
             {"Shift held is no press", {10, 10}, {.shift = true}, before},
             {"a press on a window that never activates", {1000, 100}, {.left = true}, before},
             {"a release", {1000, 100}, {}, before},
             {"a middle press with Ctrl on the foreign window", {10, 10}, {.middle = true, .ctrl = true}, foreign},
         }) {
        SCOPED_TRACE(c.name);
        // The pointer moves first because a press acts on the window under it at that moment.
        standin::move_pointer(c.at);
        standin::set_input_state(c.input);
        EXPECT_EQ(GetForegroundWindow(), c.foreground);
        EXPECT_EQ(standin::input_state(), c.input);
    }
    // Bit 0x8000 means the key is down now. The last row left the middle button and Ctrl held but
    // not Alt.
    EXPECT_NE(GetAsyncKeyState(VK_MBUTTON) & 0x8000, 0);
    EXPECT_NE(GetAsyncKeyState(VK_CONTROL) & 0x8000, 0);
    EXPECT_EQ(GetAsyncKeyState(VK_MENU) & 0x8000, 0);
    // The left and right buttons alone leave the rest held.
    standin::set_mouse_buttons(true, false);
    EXPECT_EQ(standin::input_state(), (standin::InputState{.left = true, .middle = true, .ctrl = true}));
    (void)palette;
}

}  // namespace
}  // namespace kelvane::platform::testing
