// Application desktop toolbars on the stand-in: strip arithmetic, work areas,
// notifications and Explorer restarts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/appbar.hpp"
#include "platform/monitor.hpp"
#include "platform/stand-in/control.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

using standin::MonitorConfig;
using standin::TaskbarEdge;

constexpr UINT kCallback = 0x8042;

std::vector<RECT> work_areas() {
    std::vector<RECT> out;
    for (const auto& m : EnumDisplayMonitors()) out.push_back(m.rcWork);
    return out;
}

APPBARDATA data_for(HWND h, UINT edge = ABE_TOP, RECT rc = {}) {
    APPBARDATA d;
    d.hWnd = h;
    d.uCallbackMessage = kCallback;
    d.uEdge = edge;
    d.rc = rc;
    return d;
}

// Asks for a strip the way a bar places itself: QUERYPOS, restore the thickness on the far
// side, SETPOS. Returns the strip the shell granted.
RECT reserve(HWND h, UINT edge, RECT proposed) {
    const LONG thick = (edge == ABE_TOP || edge == ABE_BOTTOM) ? proposed.height() : proposed.width();
    APPBARDATA d = data_for(h, edge, proposed);
    EXPECT_EQ(SHAppBarMessage(ABM_QUERYPOS, d), 1u);
    switch (edge) {
    case ABE_TOP: d.rc.bottom = d.rc.top + thick; break;
    case ABE_BOTTOM: d.rc.top = d.rc.bottom - thick; break;
    case ABE_LEFT: d.rc.right = d.rc.left + thick; break;
    case ABE_RIGHT: d.rc.left = d.rc.right - thick; break;
    }
    EXPECT_EQ(SHAppBarMessage(ABM_SETPOS, d), 1u);
    return d.rc;
}

struct BarReq {
    UINT edge;
    RECT proposed;
};
struct StripCase {
    const char* name;
    std::vector<MonitorConfig> monitors;
    std::vector<BarReq> bars;
    std::vector<RECT> strips;
    std::vector<RECT> work;
};

MonitorConfig mon(RECT r, TaskbarEdge tb = TaskbarEdge::Bottom, bool primary = false) {
    MonitorConfig c;
    c.rect = r;
    c.taskbar = tb;
    c.primary = primary;
    return c;
}

void PrintTo(const StripCase& c, std::ostream* os) { *os << c.name; }

class Strips : public Sim, public ::testing::WithParamInterface<StripCase> {};

TEST_P(Strips, ReservedStripsShrinkTheWorkArea) {
    const StripCase& c = GetParam();
    standin::set_monitors(c.monitors);
    std::vector<Recorder> bars(c.bars.size());
    std::vector<RECT> got;
    for (std::size_t i = 0; i < c.bars.size(); ++i) {
        HWND h = bars[i].create(c.bars[i].proposed, WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
        APPBARDATA d = data_for(h);
        ASSERT_EQ(SHAppBarMessage(ABM_NEW, d), 1u);
        got.push_back(reserve(h, c.bars[i].edge, c.bars[i].proposed));
    }
    EXPECT_EQ(got, c.strips);
    EXPECT_EQ(work_areas(), c.work);
}

INSTANTIATE_TEST_SUITE_P(Table, Strips,
                         ::testing::Values(StripCase{"one_top_bar",
                                                     {mon({0, 0, 1920, 1080})},
                                                     {{ABE_TOP, {0, 0, 1920, 52}}},
                                                     {{0, 0, 1920, 52}},
                                                     {{0, 52, 1920, 1032}}},
                                           StripCase{"two_bars_on_one_edge_stack",
                                                     {mon({0, 0, 1920, 1080})},
                                                     {{ABE_TOP, {0, 0, 1920, 52}}, {ABE_TOP, {0, 0, 1920, 40}}},
                                                     {{0, 0, 1920, 52}, {0, 52, 1920, 92}},
                                                     {{0, 92, 1920, 1032}}},
                                           StripCase{"bottom_bar_sits_above_the_taskbar",
                                                     {mon({0, 0, 1920, 1080})},
                                                     {{ABE_BOTTOM, {0, 1040, 1920, 1080}}},
                                                     {{0, 992, 1920, 1032}},
                                                     {{0, 0, 1920, 992}}},
                                           StripCase{"two_monitors_with_negative_coordinates",
                                                     {mon({0, 0, 1920, 1080}, TaskbarEdge::Bottom, true),
                                                      mon({-1280, -200, 0, 824}, TaskbarEdge::None)},
                                                     {{ABE_TOP, {-1280, -200, 0, -148}}, {ABE_TOP, {0, 0, 1920, 52}}},
                                                     {{-1280, -200, 0, -148}, {0, 0, 1920, 52}},
                                                     {{0, 52, 1920, 1032}, {-1280, -148, 0, 824}}},
                                           StripCase{"left_taskbar_narrows_a_top_bar",
                                                     {mon({0, 0, 1920, 1080}, TaskbarEdge::Left)},
                                                     {{ABE_TOP, {0, 0, 1920, 52}}},
                                                     {{48, 0, 1920, 52}},
                                                     {{48, 52, 1920, 1080}}},
                                           StripCase{"top_taskbar_pushes_a_top_bar_down",
                                                     {mon({0, 0, 1920, 1080}, TaskbarEdge::Top)},
                                                     {{ABE_TOP, {0, 0, 1920, 52}}},
                                                     {{0, 48, 1920, 100}},
                                                     {{0, 100, 1920, 1080}}}),
                         [](const auto& info) { return std::string(info.param.name); });

class AppBars : public Sim {};

TEST_F(AppBars, QueryPosReservesNothingAndNeedsARegistration) {
    Recorder bar;
    bar.create();
    APPBARDATA d = data_for(bar.hwnd, ABE_TOP, {0, 0, 1920, 52});
    EXPECT_EQ(SHAppBarMessage(ABM_QUERYPOS, d), 0u) << "not registered yet";
    ASSERT_EQ(SHAppBarMessage(ABM_NEW, d), 1u);
    EXPECT_EQ(SHAppBarMessage(ABM_NEW, d), 0u) << "registered twice";
    EXPECT_EQ(SHAppBarMessage(ABM_QUERYPOS, d), 1u);
    EXPECT_EQ(work_areas(), (std::vector<RECT>{{0, 0, 1920, 1032}}));
}

TEST_F(AppBars, RemovingABarFreesItsStripAndTellsTheOthers) {
    Recorder first, second;
    first.create();
    second.create();
    for (HWND h : {first.hwnd, second.hwnd}) {
        APPBARDATA d = data_for(h);
        ASSERT_EQ(SHAppBarMessage(ABM_NEW, d), 1u);
    }
    reserve(first.hwnd, ABE_TOP, {0, 0, 1920, 52});
    reserve(second.hwnd, ABE_TOP, {0, 0, 1920, 40});
    pump();
    first.msgs.clear();
    second.msgs.clear();

    APPBARDATA d = data_for(first.hwnd);
    EXPECT_EQ(SHAppBarMessage(ABM_REMOVE, d), 1u);
    EXPECT_EQ(second.count(kCallback), 0) << "notifications arrive through the loop";
    pump();
    ASSERT_EQ(second.count(kCallback), 1);
    EXPECT_EQ(second.of(kCallback)[0].wp, ABN_POSCHANGED);
    EXPECT_EQ(first.count(kCallback), 0);
    // The second strip still holds the work area where it was.
    EXPECT_EQ(work_areas(), (std::vector<RECT>{{0, 92, 1920, 1032}}));
    EXPECT_EQ(second.count(WM_SETTINGCHANGE), 0);

    // The remaining bar moves up to the edge when it places itself again, and every
    // top-level window hears that the work area changed.
    EXPECT_EQ(reserve(second.hwnd, ABE_TOP, {0, 0, 1920, 40}), (RECT{0, 0, 1920, 40}));
    EXPECT_EQ(work_areas(), (std::vector<RECT>{{0, 40, 1920, 1032}}));
    pump();
    ASSERT_EQ(first.count(WM_SETTINGCHANGE), 1);
    EXPECT_EQ(first.of(WM_SETTINGCHANGE)[0].wp, SPI_SETWORKAREA);
    // Removing an unregistered bar still answers TRUE and changes nothing.
    EXPECT_EQ(SHAppBarMessage(ABM_REMOVE, d), 1u);
}

TEST_F(AppBars, OnlyAChangedStripNotifiesTheOtherBars) {
    Recorder a, b;
    a.create();
    b.create();
    for (HWND h : {a.hwnd, b.hwnd}) {
        APPBARDATA d = data_for(h);
        SHAppBarMessage(ABM_NEW, d);
    }
    reserve(a.hwnd, ABE_TOP, {0, 0, 1920, 52});
    pump();
    EXPECT_EQ(b.count(kCallback), 1);
    reserve(a.hwnd, ABE_TOP, {0, 0, 1920, 52});  // the same strip again
    pump();
    EXPECT_EQ(b.count(kCallback), 1);
    EXPECT_EQ(a.count(kCallback), 0) << "a bar is not told about its own change";
}

TEST_F(AppBars, FullScreenAppIsAnnouncedToTheBarsOfItsMonitor) {
    standin::set_monitors({mon({0, 0, 1920, 1080}, TaskbarEdge::Bottom, true), mon({1920, 0, 3840, 1080})});
    Recorder left, right;
    left.create({15, 9, 1905, 69}, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
    right.create({1935, 9, 3825, 69}, WS_EX_NOACTIVATE | WS_EX_TOOLWINDOW);
    for (HWND h : {left.hwnd, right.hwnd}) {
        APPBARDATA d = data_for(h);
        SHAppBarMessage(ABM_NEW, d);
    }
    pump();
    left.msgs.clear();
    right.msgs.clear();

    HWND video = standin::add_fullscreen_window(0, "Видео", "C:\\Apps\\player.exe", 700);
    pump();
    ASSERT_EQ(left.count(kCallback), 1);
    EXPECT_EQ(left.of(kCallback)[0].wp, ABN_FULLSCREENAPP);
    EXPECT_EQ(left.of(kCallback)[0].lp, 1);
    EXPECT_EQ(right.count(kCallback), 0);

    // A maximised window is not full screen: it leaves the taskbar visible.
    standin::add_maximised_window(0, "Editor", "C:\\Apps\\editor.exe", 701);
    pump();
    ASSERT_EQ(left.count(kCallback), 2);
    EXPECT_EQ(left.of(kCallback)[1].lp, 0);
    standin::set_foreground(video);
    pump();
    EXPECT_EQ(left.count(kCallback), 3);
    EXPECT_EQ(left.of(kCallback)[2].lp, 1);
}

TEST_F(AppBars, ExplorerRestartForgetsBarsAndBroadcastsTaskbarCreated) {
    const UINT taskbar_created = RegisterWindowMessageW("TaskbarCreated");
    Recorder bar, other;
    bar.create();
    other.create({0, 0, 10, 10}, 0, false);
    APPBARDATA d = data_for(bar.hwnd);
    ASSERT_EQ(SHAppBarMessage(ABM_NEW, d), 1u);
    reserve(bar.hwnd, ABE_TOP, {0, 0, 1920, 52});
    const HWND progman = FindWindowW("Progman");
    ASSERT_TRUE(progman);
    pump();
    bar.msgs.clear();
    other.msgs.clear();

    standin::restart_explorer();
    EXPECT_EQ(bar.count(taskbar_created), 0) << "the broadcast is posted, not sent";
    pump();
    EXPECT_EQ(bar.count(taskbar_created), 1);
    EXPECT_EQ(other.count(taskbar_created), 1) << "hidden windows hear it too";
    EXPECT_EQ(work_areas(), (std::vector<RECT>{{0, 0, 1920, 1032}}));
    EXPECT_TRUE(standin::describe_screen()["appbars"].empty());
    // The registration is gone: a bar must register again.
    EXPECT_EQ(SHAppBarMessage(ABM_QUERYPOS, d), 0u);
    EXPECT_EQ(SHAppBarMessage(ABM_NEW, d), 1u);
    // Explorer's windows are new ones.
    EXPECT_FALSE(IsWindow(progman));
    EXPECT_TRUE(FindWindowW("Progman", "Program Manager"));
}

TEST_F(AppBars, StripOfAnEndedProcessStaysUntilExplorerRestarts) {
    Recorder bar;
    bar.create();
    APPBARDATA d = data_for(bar.hwnd);
    SHAppBarMessage(ABM_NEW, d);
    reserve(bar.hwnd, ABE_TOP, {0, 0, 1920, 52});
    // A new model instance over the same root stands for the next process.
    standin::reset(false);
    EXPECT_EQ(work_areas(), (std::vector<RECT>{{0, 52, 1920, 1032}}));
    standin::restart_explorer();
    EXPECT_EQ(work_areas(), (std::vector<RECT>{{0, 0, 1920, 1032}}));
}

TEST_F(AppBars, WithoutExplorerNothingAnswers) {
    Recorder bar;
    bar.create();
    standin::stop_explorer();
    APPBARDATA d = data_for(bar.hwnd);
    EXPECT_EQ(SHAppBarMessage(ABM_NEW, d), 0u);
    EXPECT_EQ(work_areas(), (std::vector<RECT>{{0, 0, 1920, 1080}})) << "no taskbar either";
}

TEST_F(AppBars, CallsAreRecordedForTests) {
    Recorder bar;
    bar.create();
    standin::clear_recorded_calls();
    APPBARDATA d = data_for(bar.hwnd);
    SHAppBarMessage(ABM_NEW, d);
    SHAppBarMessage(ABM_REMOVE, d);
    SHAppBarMessage(ABM_REMOVE, d);
    int removes = 0;
    for (const auto& c : standin::recorded_calls())
        removes += c.name == "SHAppBarMessage" && c.args.at(0) == "ABM_REMOVE";
    EXPECT_EQ(removes, 2);
}

}  // namespace
}  // namespace kelvane::platform::testing
