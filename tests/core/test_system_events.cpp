// An Explorer restart as the program sees it: the "TaskbarCreated" broadcast reaches the bar
// windows, and 1.5 s later every bar is registered again and its topic starts over.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "bar/app_bars.hpp"
#include "bar/bar_modes.hpp"
#include "bar/display.hpp"
#include "support/standin_world.hpp"
#include "core/system_events.hpp"
#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "state/settings_file.hpp"

namespace kelvane::core {
namespace {

namespace pf = kelvane::platform;

TEST(SystemEvents, AnExplorerRestartRegistersEveryBarAgain) {
    worldtest::StandinWorld world{{worldtest::Monitor{0, 0}, worldtest::Monitor{1920, 0}}};
    world.write_settings({{"bar_mode", {{"1920,0", "pinned"}}}});
    auto rec = std::make_shared<worldtest::RecordingShell>();
    shell::ShellHandle app{rec};
    auto monitors = rec->monitors();
    pf::HWND hwnd[2];
    for (std::size_t i = 0; i < 2; ++i) {
        hwnd[i] = worldtest::plain_window();
        bar::register_bar_window(app, hwnd[i], i, (*monitors)[i], bar::BarMetrics{});
    }
    bar::apply_bar_modes(app, nullptr, state::settings_load().bar_mode);
    install_system_event_hooks();
    state::hub_publish_bool(app, "bar-visible:bar-0", true);  // as the auto-hide thread reveals it

    worldtest::standin::restart_explorer();
    EXPECT_TRUE(worldtest::standin::describe_screen()["appbars"].empty());  // Explorer forgot them
    while (pf::dispatch_one_message()) {}
    // One request per bar window; the second replaced the first, so one run is left.
    EXPECT_EQ(rec->timer_delays(),
              (std::vector<std::chrono::milliseconds>{bar::kExplorerJobDelay, bar::kExplorerJobDelay}));
    EXPECT_EQ(rec->pending_timers(), 1u);
    rec->advance(bar::kExplorerJobDelay);

    const auto bars = worldtest::standin::describe_screen()["appbars"];
    ASSERT_EQ(bars.size(), 2u);
    EXPECT_TRUE(bars[0]["rect"].is_null());
    EXPECT_EQ(bars[1]["rect"], worldtest::json::array({1920, 0, 3840, 52}));
    EXPECT_EQ(state::hub_get("bar-visible:bar-0"), false);
    EXPECT_EQ(state::hub_get("bar-visible:bar-1"), true);
    int registrations = 0;
    for (const auto& c : worldtest::standin::recorded_calls())
        if (c.name == "SHAppBarMessage" && c.args.at(0) == "ABM_NEW") ++registrations;
    EXPECT_EQ(registrations, 2 + 2 + 2);  // creation, first modes, after the restart
    bar::set_system_event_hooks({});
}

}  // namespace
}  // namespace kelvane::core
