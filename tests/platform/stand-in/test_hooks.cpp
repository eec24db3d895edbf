// WinEvent hooks on the stand-in: foreground and title changes, delivered on the loop of
// the thread that set the hook.
#include <gtest/gtest.h>

#include <thread>

#include "platform/hooks.hpp"
#include "platform/window.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

struct Event {
    DWORD event;
    HWND hwnd;
    LONG object, child;
    std::thread::id thread;
};
// Global because a WinEvent callback is a plain function with no context argument to carry a
// pointer to the fixture. It has no lock: the callback runs on the test's own thread, inside
// pump().
std::vector<Event> g_events;

void on_event(HWINEVENTHOOK, DWORD event, HWND hwnd, LONG object, LONG child, DWORD, DWORD) {
    g_events.push_back({event, hwnd, object, child, std::this_thread::get_id()});
}

class Hooks : public Sim {
protected:
    void SetUp() override {
        Sim::SetUp();
        g_events.clear();
        standin::ForeignWindow fw;
        fw.class_name = "Chrome_WidgetWin_1";
        fw.title = "Новая вкладка";
        fw.rect = RECT{0, 0, 800, 600};
        fw.pid = 900;
        foreign = standin::add_foreign_window(fw);
    }
    HWND foreign;
};

TEST_F(Hooks, ForegroundChangesArriveThroughTheLoop) {
    // The same event as lower and upper bound narrows the range to foreground changes alone.
    HWINEVENTHOOK h =
        SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, on_event, 0, 0, WINEVENT_OUTOFCONTEXT);
    ASSERT_TRUE(h);
    // After the join the change has certainly happened, so the empty list below proves that the
    // event is waiting for the loop rather than still on its way.
    std::thread([&] { standin::set_foreground(foreign); }).join();
    EXPECT_TRUE(g_events.empty());
    pump();
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, EVENT_SYSTEM_FOREGROUND);
    EXPECT_EQ(g_events[0].hwnd, foreign);
    EXPECT_EQ(g_events[0].thread, std::this_thread::get_id());
    EXPECT_EQ(GetForegroundWindow(), foreign);

    // The same window again is no change.
    standin::set_foreground(foreign);
    pump();
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(Hooks, TitleChangesNameTheWindowObject) {
    SetWinEventHook(EVENT_OBJECT_NAMECHANGE, EVENT_OBJECT_NAMECHANGE, on_event, 0, 0,
                    WINEVENT_OUTOFCONTEXT | WINEVENT_SKIPOWNPROCESS);
    standin::WindowPatch p;
    p.title = "GitHub — Chromium";
    standin::modify_window(foreign, p);
    pump();
    ASSERT_EQ(g_events.size(), 1u);
    EXPECT_EQ(g_events[0].event, EVENT_OBJECT_NAMECHANGE);
    EXPECT_EQ(g_events[0].object, OBJID_WINDOW);
    EXPECT_EQ(g_events[0].child, CHILDID_SELF);
    EXPECT_EQ(GetWindowTextW(foreign), "GitHub — Chromium");

    // Our own windows are skipped with WINEVENT_SKIPOWNPROCESS, and the foreground event is
    // outside this hook's range.
    Recorder own;
    own.create();
    SetWindowTextW(own.hwnd, "own");
    standin::set_foreground(foreign);
    pump();
    EXPECT_EQ(g_events.size(), 1u);
}

TEST_F(Hooks, WithoutSkipOwnProcessOwnWindowsCountAndUnhookStopsEvents) {
    // The range runs from the foreground event up to the name change, so one hook hears both
    // kinds, and without WINEVENT_SKIPOWNPROCESS this process's windows count too.
    HWINEVENTHOOK h =
        SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_OBJECT_NAMECHANGE, on_event, 0, 0, WINEVENT_OUTOFCONTEXT);
    Recorder own;
    own.create();  // shown and activated
    SetWindowTextW(own.hwnd, "own");
    pump();
    // Exactly two events, in the order they were caused: creating the window brought it to the
    // front, then its title changed.
    ASSERT_EQ(g_events.size(), 2u);
    EXPECT_EQ(g_events[0].event, EVENT_SYSTEM_FOREGROUND);
    EXPECT_EQ(g_events[1].event, EVENT_OBJECT_NAMECHANGE);

    standin::set_foreground(foreign);  // queued, then the hook goes
    // Unhooking also drops what is still queued for the hook, so the count stays at 2 after the
    // pump. The second call fails because the handle is already gone.
    EXPECT_TRUE(UnhookWinEvent(h));
    EXPECT_FALSE(UnhookWinEvent(h));
    pump();
    EXPECT_EQ(g_events.size(), 2u);
}

}  // namespace
}  // namespace kelvane::platform::testing
