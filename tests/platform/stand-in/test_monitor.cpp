// Monitors of the stand-in: the configuration file, display changes and lookups.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/cursor.hpp"
#include "platform/monitor.hpp"
#include "platform/window.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

class Monitors : public Sim {
protected:
    void write_config(const std::string& text) {
        std::ofstream(root_ + "/monitors.json") << text;
        standin::reset(false);
    }
};

TEST_F(Monitors, DefaultIsOneFullHdMonitorWithABottomTaskbar) {
    auto mons = EnumDisplayMonitors();
    ASSERT_EQ(mons.size(), 1u);
    EXPECT_EQ(mons[0].rcMonitor, (RECT{0, 0, 1920, 1080}));
    EXPECT_EQ(mons[0].rcWork, (RECT{0, 0, 1920, 1032}));
    EXPECT_TRUE(mons[0].primary);
    EXPECT_EQ(mons[0].dpi, 96u);
    EXPECT_EQ(mons[0].name, "\\\\.\\DISPLAY1");
}

TEST_F(Monitors, ReadsTheConfigurationFile) {
    write_config(R"({"monitors": [
        {"x": 0, "y": 0, "width": 2560, "height": 1440, "scale": 1.5, "taskbar": "top"},
        {"name": "\\\\.\\DISPLAY7", "x": -1920, "y": -200, "width": 1920, "height": 1080,
         "primary": true, "taskbar": "none"}]})");
    auto mons = EnumDisplayMonitors();
    ASSERT_EQ(mons.size(), 2u);
    EXPECT_EQ(mons[0].rcWork, (RECT{0, 48, 2560, 1440}));
    EXPECT_EQ(mons[0].dpi, 144u);
    EXPECT_DOUBLE_EQ(mons[0].scale, 1.5);
    EXPECT_FALSE(mons[0].primary);
    EXPECT_EQ(mons[1].name, "\\\\.\\DISPLAY7");
    EXPECT_EQ(mons[1].rcMonitor, (RECT{-1920, -200, 0, 880}));
    EXPECT_EQ(mons[1].rcWork, mons[1].rcMonitor);
    EXPECT_TRUE(mons[1].primary);
    // The main taskbar sits on the primary monitor, even without a strip of its own.
    EXPECT_TRUE(FindWindowW("Shell_TrayWnd"));
    HWND secondary = FindWindowW("Shell_SecondaryTrayWnd");
    ASSERT_TRUE(secondary);
    RECT r;
    GetWindowRect(secondary, r);
    EXPECT_EQ(r, (RECT{0, 0, 2560, 48}));
    EXPECT_EQ(virtual_screen_rect(), (RECT{-1920, -200, 2560, 1440}));
}

TEST_F(Monitors, AnUnreadableFileGivesTheDefault) {
    write_config("{\"monitors\": [{\"x\": 0}]}");
    auto mons = EnumDisplayMonitors();
    ASSERT_EQ(mons.size(), 1u);
    EXPECT_EQ(mons[0].rcMonitor, (RECT{0, 0, 1920, 1080}));
}

TEST_F(Monitors, DisplayChangeIsSavedAndAnnounced) {
    Recorder w;
    w.create();
    standin::MonitorConfig second;
    second.rect = RECT{1920, 0, 3200, 1024};
    second.scale = 1.25;
    standin::add_monitor(second);
    pump();
    ASSERT_EQ(w.count(WM_DISPLAYCHANGE), 1);
    EXPECT_EQ(w.of(WM_DISPLAYCHANGE)[0].lp, (1080 << 16) | 1920) << "size of the primary";
    // The next process sees the same layout.
    standin::reset(false);
    auto mons = EnumDisplayMonitors();
    ASSERT_EQ(mons.size(), 2u);
    EXPECT_EQ(mons[1].rcMonitor, (RECT{1920, 0, 3200, 1024}));
    EXPECT_EQ(mons[1].dpi, 120u);
    EXPECT_TRUE(standin::remove_monitor(1));
    EXPECT_FALSE(standin::remove_monitor(0)) << "the last monitor stays";
    EXPECT_EQ(EnumDisplayMonitors().size(), 1u);
}

TEST_F(Monitors, LookupsByWindowAndPoint) {
    standin::MonitorConfig left;
    left.rect = RECT{-1280, 0, 0, 1024};
    standin::set_monitors({standin::MonitorConfig{}, left});
    const auto mons = EnumDisplayMonitors();
    ASSERT_EQ(mons.size(), 2u);
    EXPECT_EQ(MonitorFromPoint(POINT{-5, 10}, MONITOR_DEFAULTTONULL), mons[1].handle);
    EXPECT_EQ(MonitorFromPoint(POINT{5000, 10}, MONITOR_DEFAULTTONULL), HMONITOR{});
    EXPECT_EQ(MonitorFromPoint(POINT{5000, 10}, MONITOR_DEFAULTTONEAREST), mons[0].handle);
    EXPECT_EQ(MonitorFromPoint(POINT{-5000, 10}, MONITOR_DEFAULTTOPRIMARY), mons[0].handle);
    Recorder w;
    w.create(RECT{-300, 0, 100, 100});  // mostly on the left monitor
    EXPECT_EQ(MonitorFromWindow(w.hwnd, MONITOR_DEFAULTTONEAREST), mons[1].handle);
    MONITORINFOEXW info;
    ASSERT_TRUE(GetMonitorInfoW(mons[1].handle, info));
    EXPECT_EQ(info.rcWork, (RECT{-1280, 0, 0, 976}));
    EXPECT_EQ(info.dwFlags, 0u);
    EXPECT_FALSE(GetMonitorInfoW(HMONITOR{1}, info));
}

TEST_F(Monitors, PointerStaysOnTheMonitors) {
    standin::move_pointer(POINT{500, 400});
    POINT p;
    ASSERT_TRUE(GetCursorPos(p));
    EXPECT_EQ(p, (POINT{500, 400}));
    SetCursorPos(-50, 5000);
    GetCursorPos(p);
    EXPECT_EQ(p, (POINT{0, 1079}));
}

}  // namespace
}  // namespace kelvane::platform::testing
