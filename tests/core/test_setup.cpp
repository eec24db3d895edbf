// The setup step on a stand-in desktop: windows, the bar registry, the first `settings`,
// the migration of legacy keys, float windows and the autostart value.
#ifndef _WIN32  // the stand-in desktop exists only where it is the backend

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <span>

#include "bar/app_bars.hpp"
#include "core/subsystems.hpp"
#include "desk/desk_windows.hpp"
#include "platform/registry.hpp"
#include "platform/window.hpp"
#include "state/settings_commands.hpp"
#include "test_setup_support.hpp"

namespace kelvane::coretest {
namespace {

namespace pf = kelvane::platform;
using worldtest::Monitor;
using worldtest::StandinWorld;

constexpr std::string_view kRun = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

TEST(Setup, RegistryHoldsOneEntryPerMonitorInMonitorOrder) {
    StandinWorld world({Monitor{0, 0, 1920, 1080, 1.5, "top"}, Monitor{1920, -200, 1280, 1024, 1.25, "left"}});
    auto host = std::make_shared<RecordingHost>();
    std::vector<bar::AppBarEntry> bars;
    std::map<std::string, desk::HitEntry> hit_entries;
    std::vector<pf::HWND> desks;
    run_setup(host, [&](const shell::ShellHandle& app) {
        bars = bar::snapshot_app_bars();
        auto hits = app.state<desk::HitState>();
        hit_entries = hits->get();
        desks = desk::desk_window_list();
    });
    std::vector<std::string> labels;
    for (const auto& v : host->views()) labels.push_back(v.label);
    EXPECT_EQ(labels, (std::vector<std::string>{"bar-0", "bar-1", "desktop-0", "desktop-1", "popup"}));
    // The exit event took every bar out of the registry.
    EXPECT_TRUE(bar::snapshot_app_bars().empty());

    ASSERT_EQ(bars.size(), 2u);
    EXPECT_EQ(bars[0].label, "bar-0");
    EXPECT_EQ(bars[1].label, "bar-1");
    EXPECT_EQ(bars[0].monitor, (pf::RECT{0, 0, 1920, 1080}));
    EXPECT_EQ(bars[1].monitor, (pf::RECT{1920, -200, 3200, 824}));
    EXPECT_EQ((bar::BarPixels{bars[0].height, bars[0].top, bars[0].side, bars[0].bottom}),
              (bar::BarPixels{60, 9, 15, 9}));
    EXPECT_EQ((bar::BarPixels{bars[1].height, bars[1].top, bars[1].side, bars[1].bottom}),
              (bar::BarPixels{50, 8, 13, 8}));
    EXPECT_EQ(bars[0].bar, (pf::RECT{15, 9, 1905, 69}));
    EXPECT_EQ(bars[1].bar, (pf::RECT{1933, -192, 3187, -142}));
    for (const auto& b : bars) {
        EXPECT_FALSE(b.reserve());
        EXPECT_TRUE(b.autohide());
        EXPECT_TRUE(b.visible());
    }
    // A desktop window's origin is its work area's corner: the taskbars shift it.
    ASSERT_EQ(hit_entries.size(), 2u);
    EXPECT_EQ(hit_entries.at("desktop-0").origin_x, 0);
    EXPECT_EQ(hit_entries.at("desktop-0").origin_y, 48);
    EXPECT_EQ(hit_entries.at("desktop-1").origin_x, 1968);
    EXPECT_EQ(hit_entries.at("desktop-1").origin_y, -200);
    ASSERT_EQ(desks.size(), 2u);
    EXPECT_EQ(hit_entries.at("desktop-0").hwnd, desks[0]);
}

struct PublishCase {
    const char* name;
    json settings;  // null: no settings file
    bool written;
};
void PrintTo(const PublishCase& c, std::ostream* os) { *os << c.name; }

class SettingsAtStart : public ::testing::TestWithParam<PublishCase> {};

TEST_P(SettingsAtStart, PublishedExactlyOnceAndWrittenOnlyForLegacyKeys) {
    const auto& c = GetParam();
    StandinWorld world({Monitor{}, Monitor{1920, 0, 1920, 1080, 1.0, "none"}});
    if (!c.settings.is_null()) world.write_settings(c.settings);
    const std::string before = std::filesystem::exists(world.data_dir() / "settings.json")
                                   ? worldtest::read_text(world.data_dir() / "settings.json")
                                   : "";
    auto host = std::make_shared<RecordingHost>();
    run_setup(host);
    const auto published = host->emits_named("settings");
    ASSERT_EQ(published.size(), 1u);
    EXPECT_EQ(published[0].label, "");  // to every view
    const bool exists = std::filesystem::exists(world.data_dir() / "settings.json");
    const std::string after = exists ? worldtest::read_text(world.data_dir() / "settings.json") : "";
    EXPECT_EQ(after != before, c.written);
    if (c.written) {
        const json saved = json::parse(after);
        EXPECT_FALSE(saved.contains("bar_autohide"));
        EXPECT_FALSE(saved.contains("bar_off"));
        EXPECT_EQ(json::parse(published[0].payload), saved);
    }
}

INSTANTIATE_TEST_SUITE_P(Setup, SettingsAtStart,
                         ::testing::Values(PublishCase{"NoFile", nullptr, false},
                                           PublishCase{"NoLegacyKeys", {{"accent", "mint"}}, false},
                                           PublishCase{"AutohideKey", {{"bar_autohide", true}}, true},
                                           PublishCase{"OffKey", {{"bar_off", json::array({"1920,0"})}}, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Setup, AutostartOffRemovesTheValueAtEveryStart) {
    StandinWorld world;
    world.write_settings({{"autostart", false}});
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kRun, "Kelvane", "\"C:\\Elsewhere\\Kelvane.exe\"");
    run_setup(std::make_shared<RecordingHost>());
    EXPECT_FALSE(pf::RegGetValueW(pf::HKEY_CURRENT_USER, kRun, "Kelvane", pf::RRF_RT_ANY).has_value());
}

TEST(Setup, FloatWindowsOnlyForMonitorsWithATopWidget) {
    StandinWorld world({Monitor{}, Monitor{1920, 0, 1920, 1080, 1.0, "none"}});
    world.write_settings({{"widgets", {{"1920,0", {{{"id", "clock"}, {"x", 10}, {"y", 20}}}}}},
                          {"widget_opts", {{"clock", {{"top", true}}}}}});
    auto host = std::make_shared<RecordingHost>();
    bool topmost = false;
    std::size_t entries = 0;
    run_setup(host, [&](const shell::ShellHandle& app) {
        auto w = app.get_window("float-1");
        ASSERT_TRUE(w.has_value());
        topmost = pf::GetWindowLongPtrW(*w->hwnd(), pf::GWL_EXSTYLE) & pf::WS_EX_TOPMOST;
        EXPECT_FALSE(app.get_window("float-0").has_value());
        auto hits = app.state<desk::HitState>();
        entries = hits->get().count("float-1");
    });
    EXPECT_TRUE(topmost);
    EXPECT_EQ(entries, 1u);
}

TEST(Setup, TopOnAWidgetMakesOnlyTheFloatWindowOfTheMonitorHoldingItOnTheMainThread) {
    StandinWorld world({Monitor{}, Monitor{1920, 0, 1920, 1080, 1.0, "none"}});
    world.write_settings({{"widgets", {{"0,0", {{{"id", "notes"}}}}, {"1920,0", {{{"id", "clock"}}}}}}});
    auto host = std::make_shared<RecordingHost>();
    bool made_before_next_job = false, float0 = true, topmost = false;
    run_setup(
        host,
        [&](const shell::ShellHandle& app) {
            ASSERT_FALSE(app.get_window("float-1").has_value());
            ASSERT_TRUE(state::settings_set(app, {{"widget_opts", {{"clock", {{"top", true}}}}}}).has_value());
            // The windows are made by a main-thread job queued by the settings change, so a
            // job queued after it finds them.
            app.run_on_main([&, app] {
                auto w = app.get_window("float-1");
                made_before_next_job = w.has_value();
                float0 = app.get_window("float-0").has_value();
                if (w) topmost = pf::GetWindowLongPtrW(*w->hwnd(), pf::GWL_EXSTYLE) & pf::WS_EX_TOPMOST;
                app.exit(0);
            });
        },
        false);
    EXPECT_TRUE(made_before_next_job);
    EXPECT_FALSE(float0);
    EXPECT_TRUE(topmost);
}

// The subsystems' starters run at the setup step's three points in the order the program
// has always started its workers, and the reactions in the order settings_set has always run
// them: core's one list of each, which every subsystem's declarations match exactly.
TEST(Setup, StartersAndReactionsRunInTheProgramsOrder) {
    using state::StartStage;
    using Names = std::vector<std::string>;
    auto names = [](std::span<const std::string> list) { return Names(list.begin(), list.end()); };
    EXPECT_EQ(names(core::start_order(StartStage::AfterBarModes)),
              (Names{"bar_autohide_thread", "sticky_hook_thread"}));
    EXPECT_EQ(names(core::start_order(StartStage::AfterDesktopIcons)), (Names{"recycle_bin_watch"}));
    EXPECT_EQ(names(core::start_order(StartStage::Background)),
              (Names{"hit_test_loop", "stats_thread", "scripts", "volume_thread", "music_volume_thread", "media_thread",
                     "cover_watch", "spotify_status", "claude", "bar_css", "codex_usage_loop", "opencode_usage_loop",
                     "custom_commands", "vpn_thread", "autostart", "update_worker", "procs_thread"}));
    EXPECT_EQ(names(core::reaction_order()), (Names{"custom_items", "bar_metrics", "claude", "autostart", "desk_icons",
                                                    "music_blocked", "music_device", "bar_modes", "float_monitors"}));
    const auto checked = core::check_orders(core::subsystems());
    EXPECT_TRUE(checked) << checked.error();
    // What runs is what the lists say.
    auto ordered =
        state::ordered_starters(core::subsystems(), StartStage::Background, core::start_order(StartStage::Background));
    ASSERT_TRUE(ordered) << ordered.error();
    Names run;
    for (const auto& starter : *ordered) run.push_back(starter.name);
    EXPECT_EQ(run, names(core::start_order(StartStage::Background)));
}

// A name in the orders that no subsystem provides, or a reaction or starter the orders
// leave out, stops the program at start-up instead of silently never running.
TEST(Setup, AnOrderThatDoesNotMatchTheSubsystemsFailsTheStart) {
    std::vector<const state::Subsystem*> without_media;
    for (const state::Subsystem* s : core::subsystems())
        if (s->name != "media") without_media.push_back(s);
    auto missing = core::check_orders(without_media);
    ASSERT_FALSE(missing);
    EXPECT_THAT(missing.error(), ::testing::HasSubstr("volume_thread is listed but no subsystem provides it"));
    EXPECT_THAT(missing.error(), ::testing::HasSubstr("spotify_status is listed but no subsystem provides it"));

    const state::Subsystem stray{
        .name = "stray",
        .settings_reactions = {{"stray_reaction", [](const state::Settings&, const state::Settings&) { return true; },
                                [](const shell::ShellHandle&, const state::Settings&, const state::Settings&) {}}},
        .starters = {{state::StartStage::Background, "stray_starter", [](const shell::ShellHandle&) {}},
                     {state::StartStage::Background, "claude", [](const shell::ShellHandle&) {}}},
    };
    std::vector<const state::Subsystem*> with_stray(core::subsystems().begin(), core::subsystems().end());
    with_stray.push_back(&stray);
    auto extra = core::check_orders(with_stray);
    ASSERT_FALSE(extra);
    EXPECT_THAT(extra.error(),
                ::testing::HasSubstr("settings reaction stray_reaction of stray is missing from the order"));
    EXPECT_THAT(extra.error(), ::testing::HasSubstr("stray_starter of stray is missing from the order"));
    EXPECT_THAT(extra.error(), ::testing::HasSubstr("claude is provided twice"));
}

}  // namespace
}  // namespace kelvane::coretest

#endif
