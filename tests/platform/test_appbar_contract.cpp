// Application desktop toolbars and Explorer's hidden-icons flag on either backend: a bar
// registers, asks for a strip at the top of the primary monitor, takes it, stacks a second
// bar below it and goes; where the backend can show it, the work area follows.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

#include "contract.hpp"
#include "platform/appbar.hpp"
#include "platform/folder_view.hpp"
#include "platform/messages.hpp"
#include "platform/monitor.hpp"
#include "platform/window.hpp"

namespace kelvane::platform {
namespace {

std::string text(const RECT& r) {
    std::ostringstream out;
    out << "(" << r.left << ", " << r.top << ", " << r.right << ", " << r.bottom << ")";
    return out.str();
}

constexpr UINT kCallback = WM_APP + 0x42;
constexpr LONG kThick = 52;

class AppBarContract : public contract::Contract {
protected:
    void SetUp() override {
        Contract::SetUp();
        const auto monitors = EnumDisplayMonitors();
        const auto primary = std::find_if(monitors.begin(), monitors.end(), [](const auto& m) { return m.primary; });
        ASSERT_NE(primary, monitors.end());
        monitor_ = primary->rcMonitor;
        work_ = primary->rcWork;
        primary_ = primary->handle;
        for (HWND* h : {&first_, &second_}) {
            *h = CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE, "KelvaneContractBar", "bar", WS_POPUP,
                                 monitor_.left, monitor_.top, monitor_.width(), kThick, HWND{},
                                 [](HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcW(w, m, wp, lp); });
            if (!*h) GTEST_SKIP() << "no desktop to make windows on";
        }
    }
    void TearDown() override {
        for (HWND h : {first_, second_}) {
            if (!h) continue;
            APPBARDATA d = data(h);
            (void)SHAppBarMessage(ABM_REMOVE, d);
            DestroyWindow(h);
        }
        Contract::TearDown();
    }
    APPBARDATA data(HWND h) const {
        APPBARDATA d;
        d.hWnd = h;
        d.uCallbackMessage = kCallback;
        d.uEdge = ABE_TOP;
        d.rc = {monitor_.left, monitor_.top, monitor_.right, monitor_.top + kThick};
        return d;
    }
    // QUERYPOS, the thickness put back below the top the shell granted, SETPOS: as a bar
    // places itself. The strip it holds.
    RECT reserve(HWND h) const {
        APPBARDATA d = data(h);
        EXPECT_EQ(SHAppBarMessage(ABM_QUERYPOS, d), 1u);
        d.rc.bottom = d.rc.top + kThick;
        EXPECT_EQ(SHAppBarMessage(ABM_SETPOS, d), 1u);
        return d.rc;
    }
    RECT work_area() const {
        MONITORINFOEXW info;
        EXPECT_TRUE(GetMonitorInfoW(primary_, info));
        return info.rcWork;
    }
    RECT monitor_, work_;
    HMONITOR primary_;
    HWND first_, second_;
};

TEST_F(AppBarContract, BarsRegisterOnceStackOnTheirEdgeAndGo) {
    APPBARDATA d = data(first_);
    ASSERT_EQ(SHAppBarMessage(ABM_NEW, d), 1u);
    const RECT first = reserve(first_);
    EXPECT_EQ(first.top, work_.top) << "the first bar sits at the top of the work area";
    EXPECT_EQ(first.height(), kThick);
    EXPECT_GE(first.left, monitor_.left);
    EXPECT_LE(first.right, monitor_.right);

    APPBARDATA s = data(second_);
    ASSERT_EQ(SHAppBarMessage(ABM_NEW, s), 1u);
    const RECT second = reserve(second_);
    EXPECT_EQ(second.top, first.bottom) << "a later bar on the same edge goes below the first";
    EXPECT_EQ(second.height(), kThick);

    EXPECT_EQ(SHAppBarMessage(ABM_REMOVE, d), 1u);
    EXPECT_EQ(SHAppBarMessage(ABM_REMOVE, s), 1u);
}

TEST_F(AppBarContract, AStripIsTakenOutOfTheWorkAreaUntilItsBarGoes) {
    KELVANE_SKIP_UNDER_WINE("the work area does not follow app bars");
    APPBARDATA d = data(first_);
    ASSERT_EQ(SHAppBarMessage(ABM_NEW, d), 1u);
    EXPECT_EQ(SHAppBarMessage(ABM_NEW, d), 0u) << "registered twice";
    const RECT strip = reserve(first_);
    ASSERT_TRUE(contract::wait_until([&] { return work_area().top == strip.bottom; })) << text(work_area());
    EXPECT_EQ(work_area().bottom, work_.bottom);
    EXPECT_EQ(SHAppBarMessage(ABM_REMOVE, d), 1u);
    EXPECT_TRUE(contract::wait_until([&] { return work_area() == work_; })) << text(work_area());
}

// The desktop's icons hide and show through the view's folder flags, and the flag reads
// back as set.
TEST_F(AppBarContract, TheDesktopIconsHideAndShowAgain) {
    // Wine's desktop has no shell view in the shell's window list: the open fails with
    // REGDB_E_CLASSNOTREG after a ten-second wait.
    KELVANE_SKIP_UNDER_WINE("the desktop has no folder view (0x80040154)");
    auto view = open_desktop_folder_view();
    ASSERT_TRUE(view) << view.error();
    auto flags = (*view)->GetCurrentFolderFlags();
    ASSERT_TRUE(flags) << flags.error();
    ASSERT_TRUE((*view)->SetCurrentFolderFlags(FWF_NOICONS, FWF_NOICONS));
    EXPECT_EQ(*(*view)->GetCurrentFolderFlags() & FWF_NOICONS, FWF_NOICONS);
    ASSERT_TRUE((*view)->SetCurrentFolderFlags(FWF_NOICONS, 0));
    EXPECT_EQ(*(*view)->GetCurrentFolderFlags() & FWF_NOICONS, 0u);
    // The other flags are left as they were.
    EXPECT_EQ(*(*view)->GetCurrentFolderFlags() & ~FWF_NOICONS, *flags & ~FWF_NOICONS);
    ASSERT_TRUE((*view)->SetCurrentFolderFlags(FWF_NOICONS, *flags & FWF_NOICONS));
}

}  // namespace
}  // namespace kelvane::platform
