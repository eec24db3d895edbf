// Bar windows on a two-monitor stand-in desktop: placement, reserved strips and work areas,
// the shell's callbacks, and mode changes, all through the stand-in's app-bar registry.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "bar/app_bars.hpp"
#include "bar/bar_modes.hpp"
#include "platform/appbar.hpp"
#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "support/standin_world.hpp"

namespace kelvane::bar {
namespace {

namespace pf = kelvane::platform;
namespace standin = worldtest::standin;
using worldtest::json;
using worldtest::RecordingShell;
using worldtest::StandinWorld;

void pump() {
    while (pf::dispatch_one_message()) {}
}

pf::RECT window_rect(pf::HWND h) {
    pf::RECT r;
    pf::GetWindowRect(h, r);
    return r;
}

json screen_monitor(std::size_t i) { return standin::describe_screen()["monitors"][i]; }

json strip_of(pf::HWND h) {
    const json screen = standin::describe_screen();
    for (const auto& b : screen["appbars"])
        if (b["handle"] == h.value) return b["rect"];
    return "unregistered";
}

// SHAppBarMessage calls per window, by message name.
std::map<std::string, int> appbar_calls(pf::HWND h) {
    std::map<std::string, int> out;
    for (const auto& c : standin::recorded_calls())
        if (c.name == "SHAppBarMessage" && c.args.size() > 1 && c.args[1] == std::to_string(h.value)) ++out[c.args[0]];
    return out;
}

// Two monitors: the primary 1920x1080 at 0,0 with its taskbar at the bottom, and a second
// one at 1920,-200 sized 1280x1024 without taskbar; one bar window on each.
class BarWindows : public ::testing::Test {
protected:
    explicit BarWindows(double scale0 = 1.0)
        : world({worldtest::Monitor{0, 0, 1920, 1080, scale0, "bottom"},
                 worldtest::Monitor{1920, -200, 1280, 1024, 1.0, "none"}}) {}
    void SetUp() override {
        auto monitors = rec->monitors();
        ASSERT_TRUE(monitors);
        ASSERT_EQ(monitors->size(), 2u);
        for (std::size_t i = 0; i < 2; ++i) {
            hwnd[i] = worldtest::plain_window();
            register_bar_window(app, hwnd[i], i, (*monitors)[i], BarMetrics{});
        }
        pump();
    }
    bool topic(const std::string& label) { return state::hub_get("bar-visible:" + label) == true; }

    StandinWorld world;
    std::shared_ptr<RecordingShell> rec = std::make_shared<RecordingShell>();
    shell::ShellHandle app{rec};
    pf::HWND hwnd[2];
};

TEST_F(BarWindows, EachMonitorGetsABarInsideItsGaps) {
    const auto bars = snapshot_app_bars();
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].label, "bar-0");
    EXPECT_EQ(bars[1].label, "bar-1");
    EXPECT_EQ(bars[1].monitor, (pf::RECT{1920, -200, 3200, 824}));
    EXPECT_EQ(bars[0].bar, (pf::RECT{10, 6, 1910, 46}));
    EXPECT_EQ(bars[1].bar, (pf::RECT{1930, -194, 3190, -154}));
    EXPECT_EQ(window_rect(hwnd[1]), bars[1].bar);
    const auto ex = static_cast<pf::DWORD>(pf::GetWindowLongPtrW(hwnd[0], pf::GWL_EXSTYLE));
    EXPECT_TRUE(ex & pf::WS_EX_NOACTIVATE);
    EXPECT_TRUE(ex & pf::WS_EX_TOOLWINDOW);
    EXPECT_FALSE(ex & pf::WS_EX_APPWINDOW);
    EXPECT_TRUE(pf::IsWindowVisible(hwnd[0]));
    // Registered, but in mode auto nothing is reserved.
    EXPECT_TRUE(strip_of(hwnd[0]).is_null());
    EXPECT_EQ(screen_monitor(0)["work"], json::array({0, 0, 1920, 1032}));
}

TEST_F(BarWindows, APinnedBarReservesItsStripAndTheWorkAreaShrinks) {
    apply_bar_modes(app, nullptr, {{"0,0", "pinned"}, {"1920,-200", "pinned"}});
    pump();
    EXPECT_EQ(strip_of(hwnd[0]), json::array({0, 0, 1920, 52}));
    EXPECT_EQ(screen_monitor(0)["work"], json::array({0, 52, 1920, 1032}));
    EXPECT_EQ(find_app_bar("bar-0")->bar, (pf::RECT{10, 6, 1910, 46}));
    EXPECT_EQ(strip_of(hwnd[1]), json::array({1920, -200, 3200, -148}));
    EXPECT_EQ(screen_monitor(1)["work"], json::array({1920, -148, 3200, 824}));
}

TEST_F(BarWindows, ModeChangesTouchOnlyTheBarWhoseModeChanged) {
    apply_bar_modes(app, nullptr, {});
    pump();
    standin::clear_recorded_calls();
    state::Settings previous = state::settings_default();
    const auto bar1_events = rec->events_named("bar-visible:bar-1").size();

    apply_bar_modes(app, &previous, {{"0,0", "pinned"}});
    pump();
    EXPECT_EQ(appbar_calls(hwnd[0])["ABM_REMOVE"], 1);
    EXPECT_EQ(appbar_calls(hwnd[0])["ABM_NEW"], 1);
    EXPECT_EQ(appbar_calls(hwnd[0])["ABM_SETPOS"], 1);
    // The other bar is not registered again (the shell may still tell it that positions moved).
    EXPECT_EQ(appbar_calls(hwnd[1])["ABM_REMOVE"] + appbar_calls(hwnd[1])["ABM_NEW"], 0);
    EXPECT_TRUE(topic("bar-0"));
    EXPECT_EQ(rec->events_named("bar-visible:bar-1").size(), bar1_events);

    // pinned -> off: the strip is given back (no position request) and the window hides.
    previous.bar_mode = {{"0,0", "pinned"}};
    standin::clear_recorded_calls();
    apply_bar_modes(app, &previous, {{"0,0", "off"}});
    pump();
    EXPECT_EQ(appbar_calls(hwnd[0])["ABM_SETPOS"] + appbar_calls(hwnd[0])["ABM_QUERYPOS"], 0);
    EXPECT_TRUE(strip_of(hwnd[0]).is_null());
    EXPECT_EQ(screen_monitor(0)["work"], json::array({0, 0, 1920, 1032}));
    EXPECT_FALSE(pf::IsWindowVisible(hwnd[0]));
    EXPECT_FALSE(topic("bar-0"));

    // float: shown over everything, nothing reserved, content shown.
    previous.bar_mode = {{"0,0", "off"}};
    apply_bar_modes(app, &previous, {{"0,0", "float"}});
    pump();
    EXPECT_TRUE(pf::IsWindowVisible(hwnd[0]));
    EXPECT_TRUE(strip_of(hwnd[0]).is_null());
    EXPECT_EQ(window_rect(hwnd[0]), (pf::RECT{10, 6, 1910, 46}));
    EXPECT_TRUE(topic("bar-0"));
}

TEST_F(BarWindows, ShellMessagesReachTheShellAndMoveTheBar) {
    standin::clear_recorded_calls();
    pf::SendMessageW(hwnd[0], pf::WM_ACTIVATE, 1, 0);
    EXPECT_EQ(appbar_calls(hwnd[0])["ABM_ACTIVATE"], 1);
    // Every move of the window is reported to the shell.
    set_bar_metrics(app, "bar-0", {50, 8, 13, 8});
    EXPECT_EQ(appbar_calls(hwnd[0])["ABM_WINDOWPOSCHANGED"], 1);
    EXPECT_EQ(window_rect(hwnd[0]), (pf::RECT{13, 8, 1907, 58}));
    // The same values again move nothing.
    set_bar_metrics(app, "bar-0", {50, 8, 13, 8});
    EXPECT_EQ(appbar_calls(hwnd[0])["ABM_WINDOWPOSCHANGED"], 1);

    // A position change told by the shell places the bar again.
    set_app_bar_monitor("bar-0", {0, 100, 1920, 1180});
    pf::SendMessageW(hwnd[0], kAppBarCallbackMessage, pf::ABN_POSCHANGED, 0);
    EXPECT_EQ(window_rect(hwnd[0]), (pf::RECT{13, 108, 1907, 158}));
    EXPECT_EQ(pf::SendMessageW(hwnd[0], kAppBarCallbackMessage, pf::ABN_STATECHANGE, 0), 0);
}

TEST_F(BarWindows, AFullScreenProgramHidesTheBarOfItsMonitorUntilItGoes) {
    apply_bar_modes(app, nullptr, {{"1920,-200", "off"}});
    pump();
    const pf::HWND video = standin::add_fullscreen_window(0, "Фильм", "C:\\player.exe", 777);
    pump();
    EXPECT_FALSE(pf::IsWindowVisible(hwnd[0]));
    standin::remove_window(video);
    pump();
    EXPECT_TRUE(pf::IsWindowVisible(hwnd[0]));
    EXPECT_EQ(window_rect(hwnd[0]), (pf::RECT{10, 6, 1910, 46}));

    // An off bar hides with the rest but is not shown again.
    pf::SendMessageW(hwnd[1], kAppBarCallbackMessage, pf::ABN_FULLSCREENAPP, 1);
    pf::SendMessageW(hwnd[1], kAppBarCallbackMessage, pf::ABN_FULLSCREENAPP, 0);
    EXPECT_FALSE(pf::IsWindowVisible(hwnd[1]));
}

class BarWindowsAt130 : public BarWindows {
protected:
    BarWindowsAt130() : BarWindows(1.3) {}
};

TEST_F(BarWindowsAt130, PixelMetricsFollowTheMonitorScale) {
    // 40, 6, 10 at 1.3: 52, 7.8 -> 8, 13; the strip is top + height + bottom = 68.
    const auto bar = find_app_bar("bar-0");
    EXPECT_EQ((BarPixels{bar->height, bar->top, bar->side, bar->bottom}), (BarPixels{52, 8, 13, 8}));
    apply_bar_modes(app, nullptr, {{"0,0", "pinned"}});
    pump();
    EXPECT_EQ(strip_of(hwnd[0]), json::array({0, 0, 1920, 68}));
    EXPECT_EQ(screen_monitor(0)["work"], json::array({0, 68, 1920, 1032}));
    EXPECT_EQ(window_rect(hwnd[0]), (pf::RECT{13, 8, 1907, 60}));
}

}  // namespace
}  // namespace kelvane::bar
