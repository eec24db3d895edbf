// Bar metrics, the bar registry and placement, bar modes and display changes.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "bar/app_bars.hpp"
#include "bar/bar_modes.hpp"
#include "bar/display.hpp"
#include "core/system_events.hpp"
#include "platform/appbar.hpp"
#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "support/standin_world.hpp"

namespace kelvane::bar {
namespace {

namespace pf = kelvane::platform;
using worldtest::json;
using worldtest::RecordingShell;
using worldtest::StandinWorld;

AppBarEntry entry_for(const std::string& label, pf::HWND hwnd, pf::RECT monitor, BarPixels px) {
    AppBarEntry e;
    e.label = label;
    e.window = hwnd;
    e.monitor = monitor;
    e.height = px.height;
    e.top = px.top;
    e.side = px.side;
    e.bottom = px.bottom;
    return e;
}

state::Settings with_theme(const json& theme) {
    state::Settings s = state::settings_default();
    s.bar_theme = theme;
    return s;
}

// ---- metrics ----------------------------------------------------------------------------

struct MetricsCase {
    const char* name;
    json theme;
    double height, top, side;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name instead of
// the raw bytes of the struct.
void PrintTo(const MetricsCase& c, std::ostream* os) { *os << c.name; }

class BarMetricsTest : public ::testing::TestWithParam<MetricsCase> {};

TEST_P(BarMetricsTest, ReadsClampsAndDefaults) {
    const auto& c = GetParam();
    const BarMetrics m = bar_metrics(with_theme(c.theme));
    EXPECT_DOUBLE_EQ(m.height, c.height);
    EXPECT_DOUBLE_EQ(m.top, c.top);
    EXPECT_DOUBLE_EQ(m.side, c.side);
}

// Out-of-range numbers are held to the nearest limit (height 100 gives 56, top -3 gives 0, side 75
// gives 60), and a bad value in one key leaves the other two at their defaults. Fractions survive,
// because rounding waits until the scale is applied.
INSTANTIATE_TEST_SUITE_P(
    Bar, BarMetricsTest,
    ::testing::Values(
        MetricsCase{"Empty", json::object(), 40, 6, 10}, MetricsCase{"NotAnObject", json::array({1, 2}), 40, 6, 10},
        MetricsCase{"TooHigh", {{"height", 100}}, 56, 6, 10}, MetricsCase{"NegativeTop", {{"top", -3}}, 40, 0, 10},
        MetricsCase{"WideSide", {{"side", 75}}, 40, 6, 60}, MetricsCase{"HeightAsText", {{"height", "40"}}, 40, 6, 10},
        MetricsCase{"Fractions", {{"height", 33.5}, {"top", 2.25}, {"side", 0}}, 33.5, 2.25, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BarPixels, HalvesGoAwayFromZeroAndBottomIsTheTopGap) {
    EXPECT_EQ(bar_pixels(BarMetrics{}, 1.5), (BarPixels{60, 9, 15, 9}));
    // The order is height, top, side, bottom. 6 * 1.25 = 7.5 gives 8 and 10 * 1.25 = 12.5 gives
    // 13; rounding halves to even would give 12 for the side.
    EXPECT_EQ(bar_pixels(BarMetrics{}, 1.25), (BarPixels{50, 8, 13, 8}));
    EXPECT_EQ(bar_pixels(BarMetrics{}, 1.0), (BarPixels{40, 6, 10, 6}));
}

// ---- placement --------------------------------------------------------------------------

TEST(PositionAppBar, UnpinnedBarSitsInsideTheMonitorWithItsGaps) {
    StandinWorld world;
    const pf::HWND hwnd = worldtest::plain_window();
    add_app_bar(entry_for("bar-0", hwnd, {0, 0, 1920, 1080}, bar_pixels(BarMetrics{}, 1.5)));
    position_app_bar(hwnd);
    // Gaps are measured from the monitor's edges: left 0 + 15, top 0 + 9, right 1920 - 15 = 1905,
    // bottom 9 + 60 = 69.
    EXPECT_EQ(find_app_bar("bar-0")->bar, (pf::RECT{15, 9, 1905, 69}));
    pf::RECT r;
    ASSERT_TRUE(pf::GetWindowRect(hwnd, r));
    EXPECT_EQ(r, (pf::RECT{15, 9, 1905, 69}));
    EXPECT_TRUE(pf::GetWindowLongPtrW(hwnd, pf::GWL_EXSTYLE) & pf::WS_EX_TOPMOST);
}

TEST(PositionAppBar, PinnedBarReservesItsStripFromTheShell) {
    StandinWorld world;
    const pf::HWND hwnd = worldtest::plain_window();
    pf::APPBARDATA data;
    data.hWnd = hwnd;
    data.uCallbackMessage = kAppBarCallbackMessage;
    pf::SHAppBarMessage(pf::ABM_NEW, data);
    auto e = entry_for("bar-0", hwnd, {0, 0, 1920, 1080}, bar_pixels(BarMetrics{}, 1.0));
    // The mode must be in the entry before it is added, since position_app_bar gets only the
    // window handle and takes everything else from the registry.
    e.mode = BarMode::Pinned;
    add_app_bar(e);
    position_app_bar(hwnd);
    EXPECT_EQ(find_app_bar("bar-0")->bar, (pf::RECT{10, 6, 1910, 46}));
    const auto bars = worldtest::standin::describe_screen()["appbars"];
    ASSERT_EQ(bars.size(), 1u);
    // The strip spans the full monitor width and is top + height + bottom = 6 + 40 + 6 = 52 high,
    // while the bar itself stays inside it with its gaps.
    EXPECT_EQ(bars[0]["rect"], json::array({0, 0, 1920, 52}));
}

TEST(PositionAppBar, UnknownWindowIsLeftAlone) {
    StandinWorld world;
    const pf::HWND hwnd = worldtest::plain_window();
    pf::RECT before, after;
    pf::GetWindowRect(hwnd, before);
    // The window was never added to the registry, so there is no entry to place it by and its
    // rectangle must stay as it was.
    position_app_bar(hwnd);
    pf::GetWindowRect(hwnd, after);
    EXPECT_EQ(before, after);
}

TEST(RemoveAppBars, UnregistersEveryBarOnce) {
    StandinWorld world;
    for (int i = 0; i < 2; ++i) {
        const pf::HWND hwnd = worldtest::plain_window();
        pf::APPBARDATA data;
        data.hWnd = hwnd;
        data.uCallbackMessage = kAppBarCallbackMessage;
        pf::SHAppBarMessage(pf::ABM_NEW, data);
        add_app_bar(entry_for("bar-" + std::to_string(i), hwnd, {0, 0, 1920, 1080}, {}));
    }
    worldtest::standin::clear_recorded_calls();
    remove_app_bars();
    // The first call empties the registry, so the second finds nothing to unregister and the count
    // below stays at 2 instead of reaching 4.
    remove_app_bars();
    int removes = 0;
    for (const auto& call : worldtest::standin::recorded_calls()) {
        if (call.name != "SHAppBarMessage" || call.args.at(0) != "ABM_REMOVE") continue;
        ++removes;
        // The removal carries the same callback message number that the registration used.
        EXPECT_EQ(call.args.at(2), std::to_string(kAppBarCallbackMessage));
    }
    EXPECT_EQ(removes, 2);
    EXPECT_TRUE(snapshot_app_bars().empty());
    EXPECT_TRUE(worldtest::standin::describe_screen()["appbars"].empty());
}

// ---- modes ------------------------------------------------------------------------------

TEST(BarModeFor, OnlyTheFourExactWordsCount) {
    // Keys are the monitor's top-left corner as "x,y" text. Matching is case-sensitive, so
    // "PINNED" falls back to Auto just as a missing key does.
    const BarModeMap modes{{"0,0", "pinned"}, {"1920,0", "PINNED"}, {"10,10", "float"}, {"20,20", "off"}};
    EXPECT_EQ(bar_mode_for(modes, "0,0"), BarMode::Pinned);
    EXPECT_EQ(bar_mode_for(modes, "1920,0"), BarMode::Auto);
    EXPECT_EQ(bar_mode_for(modes, "10,10"), BarMode::Float);
    EXPECT_EQ(bar_mode_for(modes, "20,20"), BarMode::Off);
    EXPECT_EQ(bar_mode_for(modes, "5,5"), BarMode::Auto);
    // Each mode's name must parse back to the same mode, which keeps the written and the read
    // words in step.
    for (BarMode m : {BarMode::Auto, BarMode::Pinned, BarMode::Float, BarMode::Off})
        EXPECT_EQ(parse_bar_mode(bar_mode_name(m)), m);
}

// Two registered bars on side-by-side 1920x1080 monitors; the second covers x from 1920 to 3840.
// Their corners give the keys "0,0" and "1920,0" that the mode maps use.
class BarModes : public ::testing::Test {
protected:
    void SetUp() override {
        for (int i = 0; i < 2; ++i) {
            hwnd[i] = worldtest::plain_window();
            pf::APPBARDATA data;
            data.hWnd = hwnd[i];
            data.uCallbackMessage = kAppBarCallbackMessage;
            pf::SHAppBarMessage(pf::ABM_NEW, data);
            add_app_bar(entry_for("bar-" + std::to_string(i), hwnd[i], {1920 * i, 0, 1920 * (i + 1), 1080},
                                  bar_pixels(BarMetrics{}, 1.0)));
        }
    }
    bool visible_topic(const std::string& label) { return state::hub_get("bar-visible:" + label).get<bool>(); }

    StandinWorld world;
    std::shared_ptr<RecordingShell> rec = std::make_shared<RecordingShell>();
    shell::ShellHandle app{rec};
    pf::HWND hwnd[2];
};

TEST_F(BarModes, EveryModeSetsFlagsWindowAndTopic) {
    // With nullptr for the earlier settings there is nothing to compare with, so both bars get
    // their mode applied.
    apply_bar_modes(app, nullptr, {{"0,0", "pinned"}, {"1920,0", "off"}});
    const auto bars = snapshot_app_bars();
    EXPECT_TRUE(bars[0].reserve());
    EXPECT_FALSE(bars[0].autohide());
    EXPECT_TRUE(bars[0].visible());
    EXPECT_FALSE(bars[1].visible());
    EXPECT_TRUE(pf::IsWindowVisible(hwnd[0]));
    EXPECT_FALSE(pf::IsWindowVisible(hwnd[1]));
    EXPECT_TRUE(visible_topic("bar-0"));
    EXPECT_FALSE(visible_topic("bar-1"));
    EXPECT_TRUE(take_bar_modes_changed());

    // Without a mode a bar is auto: shown, nothing reserved, its content concealed.
    apply_bar_modes(app, nullptr, {});
    EXPECT_FALSE(snapshot_app_bars()[0].reserve());
    EXPECT_TRUE(snapshot_app_bars()[0].autohide());
    EXPECT_TRUE(pf::IsWindowVisible(hwnd[1]));
    // The topic tells whether the bar's content is shown, not whether its window is: in auto the
    // window is visible and the topic is still false.
    EXPECT_FALSE(visible_topic("bar-0"));
    EXPECT_TRUE(worldtest::standin::describe_screen()["appbars"][0]["rect"].is_null());
}

TEST_F(BarModes, WithEarlierSettingsOnlyChangedBarsAreTouched) {
    apply_bar_modes(app, nullptr, {});
    state::Settings previous = state::settings_default();
    // Counted after the first apply, so any further event for bar-1 would raise the number. Its
    // mode is auto both before and after, and only bar-0 differs from the earlier settings.
    const auto topics_before = rec->events_named("bar-visible:bar-1").size();
    apply_bar_modes(app, &previous, {{"0,0", "pinned"}});
    EXPECT_TRUE(snapshot_app_bars()[0].reserve());
    EXPECT_TRUE(visible_topic("bar-0"));
    EXPECT_EQ(rec->events_named("bar-visible:bar-1").size(), topics_before);
}

TEST_F(BarModes, SetBarMetricsMovesAVisibleBarOnlyOnChange) {
    apply_bar_modes(app, nullptr, {});
    // These are pixels already scaled, not theme values: the bar runs from 13 to 1920 - 13 = 1907
    // across and from 8 to 8 + 50 = 58 down.
    set_bar_metrics(app, "bar-0", {50, 8, 13, 8});
    pf::RECT r;
    pf::GetWindowRect(hwnd[0], r);
    EXPECT_EQ(r, (pf::RECT{13, 8, 1907, 58}));
    EXPECT_EQ(find_app_bar("bar-0")->height, 50);
}

// ---- display changes --------------------------------------------------------------------

TEST(DisplaySignature, DescribesEveryMonitor) {
    // The fifth number is the scale in thousandths, so 1.25 becomes 1250 and signatures compare as
    // whole numbers.
    const DisplaySignature s{{0, 0, 1920, 1080, 1000}, {1920, 0, 2560, 1440, 1250}};
    EXPECT_EQ(describe_signature(s), "[(0, 0, 1920, 1080, 1000), (1920, 0, 2560, 1440, 1250)]");
}

class DisplayChanges : public BarModes {
protected:
    void SetUp() override {
        BarModes::SetUp();
        rec->set_monitors(
            {worldtest::monitor_info(0, 0, 1920, 1080, 1.0), worldtest::monitor_info(1920, 0, 1920, 1080, 1.0)});
        // This is the baseline later layouts are compared with, so it has to be taken after
        // set_monitors.
        store_display_signature(display_signature(app));
        // Stands in for starting a process: it keeps the arguments and reports success, so a
        // restart can be checked without one.
        set_restart_launcher([this](const std::vector<std::string>& args) {
            launched.push_back(args);
            return true;
        });
    }
    // The launcher is kept outside the fixture and captures this, so it must be cleared before the
    // fixture goes away.
    void TearDown() override { set_restart_launcher({}); }
    std::vector<std::vector<std::string>> launched;
};

TEST_F(DisplayChanges, SameLayoutDoesNothing) {
    core::on_displays_changed(app);
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(rec->exits().empty());
    EXPECT_EQ(snapshot_app_bars().size(), 2u);
}

TEST_F(DisplayChanges, NewScaleGivesNewMetricsInPlace) {
    rec->set_monitors(
        {worldtest::monitor_info(0, 0, 1920, 1080, 1.25), worldtest::monitor_info(1920, 0, 1920, 1080, 1.0)});
    core::on_displays_changed(app);
    const auto bar = find_app_bar("bar-0");
    // Only the scale changed, so the entry is recomputed at 1.25 (40 to 50, 6 to 8, 10 to 13) and
    // the program keeps running.
    EXPECT_EQ((BarPixels{bar->height, bar->top, bar->side, bar->bottom}), (BarPixels{50, 8, 13, 8}));
    EXPECT_TRUE(launched.empty());
    EXPECT_TRUE(rec->exits().empty());
}

TEST_F(DisplayChanges, AnotherNumberOfMonitorsRestartsTheProgram) {
    // Hidden first, so that the last check proves the restart path brings the icons back.
    desk::set_explorer_icons_hidden(true);
    rec->set_monitors({worldtest::monitor_info(0, 0, 1920, 1080, 1.0)});
    core::on_displays_changed(app);
    ASSERT_EQ(launched.size(), 1u);
    // The new process is handed the id of this one, and this one asks to exit once with code 0.
    EXPECT_EQ(launched[0], (std::vector<std::string>{"--after", std::to_string(pf::GetCurrentProcessId())}));
    EXPECT_EQ(rec->exits(), std::vector<int>{0});
    EXPECT_TRUE(snapshot_app_bars().empty());
    EXPECT_TRUE(worldtest::standin::describe_screen()["appbars"].empty());
    EXPECT_FALSE(desk::explorer_icons_hidden());
}

}  // namespace
}  // namespace kelvane::bar
