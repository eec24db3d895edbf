// Window operations that both backends must agree on. Without a desktop (Wine without an
// X display) window creation fails and the tests are skipped.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/appbar.hpp"
#include "platform/folder_view.hpp"
#include "platform/messages.hpp"
#include "platform/monitor.hpp"
#include "platform/off_screen.hpp"
#include "platform/window.hpp"

namespace kelvane::platform {
namespace {

std::vector<std::string> g_trace;

LRESULT outer(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR id, DWORD_PTR ref) {
    if (m == WM_APP + 1) g_trace.push_back("outer" + std::to_string(id) + "/" + std::to_string(ref));
    return DefSubclassProc(h, m, w, l);
}
LRESULT inner(HWND h, UINT m, WPARAM w, LPARAM l, UINT_PTR, DWORD_PTR) {
    if (m == WM_APP + 1) g_trace.push_back("inner");
    return DefSubclassProc(h, m, w, l);
}

class BackendWindow : public ::testing::Test {
protected:
    void SetUp() override {
        g_trace.clear();
        hwnd = CreateWindowExW(WS_EX_TOOLWINDOW, "KelvaneBackendTest", "Проверка", WS_POPUP, 10, 20, 300, 40, HWND{},
                               [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                   if (m == WM_APP + 1) {
                                       g_trace.push_back("proc");
                                       return static_cast<LRESULT>(w + 1);
                                   }
                                   return DefWindowProcW(h, m, w, l);
                               });
        if (!hwnd) GTEST_SKIP() << "no desktop to make windows on";
    }
    void TearDown() override {
        if (hwnd) DestroyWindow(hwnd);
    }
    HWND hwnd;
};

TEST_F(BackendWindow, SubclassChainRunsNewestFirstAndIdsRemoveOne) {
    ASSERT_TRUE(SetWindowSubclass(hwnd, inner, 0xBA5, 0));
    ASSERT_TRUE(SetWindowSubclass(hwnd, outer, 1, 5));
    ASSERT_TRUE(SetWindowSubclass(hwnd, outer, 2, 6));
    EXPECT_EQ(SendMessageW(hwnd, WM_APP + 1, 41, 0), 42);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"outer2/6", "outer1/5", "inner", "proc"}));
    g_trace.clear();
    ASSERT_TRUE(RemoveWindowSubclass(hwnd, outer, 1));
    SendMessageW(hwnd, WM_APP + 1, 0, 0);
    EXPECT_EQ(g_trace, (std::vector<std::string>{"outer2/6", "inner", "proc"}));
}

TEST_F(BackendWindow, StylesPlacementAndTexts) {
    const LONG_PTR ex = GetWindowLongPtrW(hwnd, GWL_EXSTYLE);
    EXPECT_TRUE(ex & WS_EX_TOOLWINDOW);
    SetWindowLongPtrW(hwnd, GWL_EXSTYLE, (ex | WS_EX_NOACTIVATE | WS_EX_LAYERED) & ~LONG_PTR{WS_EX_APPWINDOW});
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_LAYERED);
    EXPECT_TRUE(SetLayeredWindowAttributes(hwnd, 0, 255, LWA_ALPHA));
    ASSERT_TRUE(SetWindowPos(hwnd, HWND_TOPMOST, 15, 9, 1890, 60, SWP_NOACTIVATE));
    RECT r;
    ASSERT_TRUE(GetWindowRect(hwnd, r));
    EXPECT_EQ(r, (RECT{15, 9, 1905, 69}));
    EXPECT_TRUE(GetWindowLongPtrW(hwnd, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(GetWindowTextW(hwnd), "Проверка");
    EXPECT_EQ(GetClassNameW(hwnd), "KelvaneBackendTest");
    DWORD pid = 0;
    EXPECT_EQ(GetWindowThreadProcessId(hwnd, &pid), GetCurrentThreadId());
    EXPECT_FALSE(IsWindowVisible(hwnd));
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    EXPECT_TRUE(IsWindowVisible(hwnd));
}

TEST_F(BackendWindow, PostedMessagesWaitForTheLoop) {
    ASSERT_TRUE(PostMessageW(hwnd, WM_APP + 1, 0, 0));
    EXPECT_TRUE(g_trace.empty());
    while (dispatch_one_message()) {}
    EXPECT_EQ(g_trace, (std::vector<std::string>{"proc"}));
    EXPECT_EQ(RegisterWindowMessageW("TaskbarCreated"), RegisterWindowMessageW("TASKBARCREATED"));
}

// Where the program cannot draw, nothing of it shows: no window by either call, no app-bar
// strip, no hidden desktop icons. Hiding still works, and once the switch is off windows show.
TEST_F(BackendWindow, OffScreenNothingShowsAndNoBarTakesAStrip) {
    keep_windows_off_screen();
    struct Off {
        ~Off() { keep_windows_off_screen(false); }
    } off;
    EXPECT_FALSE(ShowWindow(hwnd, SW_SHOWNOACTIVATE));
    EXPECT_FALSE(IsWindowVisible(hwnd));
    SetWindowPos(hwnd, HWND{}, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_SHOWWINDOW);
    EXPECT_FALSE(IsWindowVisible(hwnd));

    const HMONITOR monitor = MonitorFromWindow(hwnd, MONITOR_DEFAULTTOPRIMARY);
    MONITORINFOEXW before, after;
    ASSERT_TRUE(GetMonitorInfoW(monitor, before));
    APPBARDATA bar;
    bar.hWnd = hwnd;
    bar.uEdge = ABE_TOP;
    bar.rc = {before.rcMonitor.left, before.rcMonitor.top, before.rcMonitor.right, before.rcMonitor.top + 40};
    const RECT asked = bar.rc;
    EXPECT_EQ(SHAppBarMessage(ABM_NEW, bar), 1u);
    EXPECT_EQ(SHAppBarMessage(ABM_QUERYPOS, bar), 1u);
    EXPECT_EQ(SHAppBarMessage(ABM_SETPOS, bar), 1u);
    EXPECT_EQ(bar.rc, asked);
    ASSERT_TRUE(GetMonitorInfoW(monitor, after));
    EXPECT_EQ(after.rcWork, before.rcWork);
    EXPECT_EQ(SHAppBarMessage(ABM_REMOVE, bar), 1u);

    // Where there is a desktop folder view to ask (Wine's answers no flags).
    com_initialize_sta();
    auto view = open_desktop_folder_view();
    std::expected<DWORD, std::string> flags = std::unexpected(std::string("no view"));
    if (view) flags = (*view)->GetCurrentFolderFlags();
    if (flags) {
        EXPECT_TRUE((*view)->SetCurrentFolderFlags(FWF_NOICONS, FWF_NOICONS));
        EXPECT_EQ((*view)->GetCurrentFolderFlags().value_or(~0u) & FWF_NOICONS, *flags & FWF_NOICONS);
    }

    keep_windows_off_screen(false);
    ShowWindow(hwnd, SW_SHOWNOACTIVATE);
    EXPECT_TRUE(IsWindowVisible(hwnd));
    keep_windows_off_screen();
    ShowWindow(hwnd, SW_HIDE);
    EXPECT_FALSE(IsWindowVisible(hwnd));
}

}  // namespace
}  // namespace kelvane::platform
