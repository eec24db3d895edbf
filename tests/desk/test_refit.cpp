// The refit of the desktop and float windows after work-area changes: the debounce, the
// moves and reloads, and the shift of the stored widget positions.
#include <gtest/gtest.h>

#include "support/standin_world.hpp"
#include "desk/hit_state.hpp"
#include "desk/refit.hpp"
#include "state/settings_file.hpp"
#include "window_shell.hpp"

namespace kelvane::desk {
namespace {

namespace pf = kelvane::platform;
using base::Json;
using worldtest::Monitor;
using worldtest::StandinWorld;

TEST(ShiftWidgetPositions, NearestIntegerNotBelowZeroHalvesUp) {
    // The list mixes whole entries with the odd ones a settings file may hold: a coordinate stored
    // as text, an entry that is no object, and a widget with no x.
    std::vector<base::SharedJson> list = {
        Json{{"id", "a"}, {"x", 10}, {"y", 10}},
        Json{{"id", "b"}, {"x", 0}, {"y", 40.5}},
        Json{{"id", "c"}, {"x", "10"}},
        Json(5),
        Json{{"id", "d"}, {"y", 1}},
    };
    // Each sum is rounded and then held at zero: x 10 + 12.6 = 22.6 gives 23, y 10 - 32 = -22
    // gives 0, and y 40.5 - 32 = 8.5 gives 9.
    EXPECT_TRUE(shift_widget_positions(list, 12.6, -32));
    EXPECT_EQ(list[0].get(), (Json{{"id", "a"}, {"x", 23.0}, {"y", 0.0}}));
    // The JSON comparison treats 23 and 23.0 as equal, so the stored number type needs a check of
    // its own.
    EXPECT_TRUE(list[0].get()["x"].is_number_float());
    EXPECT_EQ(list[1].get(), (Json{{"id", "b"}, {"x", 13.0}, {"y", 9.0}}));
    // Text coordinates are neither parsed nor replaced, and a coordinate that is absent is not
    // added: "d" gets its y clamped from -31 to 0 and still has no x.
    EXPECT_EQ(list[2].get(), (Json{{"id", "c"}, {"x", "10"}}));
    EXPECT_EQ(list[3].get(), Json(5));
    EXPECT_EQ(list[4].get(), (Json{{"id", "d"}, {"y", 0.0}}));
    std::vector<base::SharedJson> halves = {Json{{"x", 0}, {"y", 0}}};
    // Both sums end in exactly one half, 2.5 and 0.5, and go up to 3 and 1. Rounding halves to
    // even would give 2 and 0.
    shift_widget_positions(halves, 2.5, 0.5);
    EXPECT_EQ(halves[0].get(), (Json{{"x", 3.0}, {"y", 1.0}}));
}

TEST(DeskRefitWait, OnlyTheLastRequestOfABurstRefits) {
    StandinWorld world;
    auto core = desktest::WindowShell::make();
    shell::ShellHandle app(core);
    std::vector<std::chrono::milliseconds> slept;
    // The returned number identifies this request. A later request makes it stale, which the
    // waiting function finds out after its sleep.
    const auto first = detail::begin_refit_request();
    std::uint64_t second = 0;
    // A second request arrives while the first one waits.
    desk_refit_wait(app, first, [&](std::chrono::milliseconds d) {
        slept.push_back(d);
        second = detail::begin_refit_request();
    });
    // The first wait wakes to a newer request and queues no job; only the second one, still the
    // latest after its sleep, does.
    EXPECT_EQ(core->run_jobs(), 0u);
    desk_refit_wait(app, second, [&](std::chrono::milliseconds d) { slept.push_back(d); });
    EXPECT_EQ(core->run_jobs(), 1u);
    // Each request waits its full 350 ms. The injected sleeper only records the duration, so the
    // test takes no real time.
    EXPECT_EQ(slept,
              (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(350), std::chrono::milliseconds(350)}));
}

TEST(ScheduleDeskRefit, DoesNothingWithoutAShell) {
    StandinWorld world;
    // The generation is global and other tests may have raised it, so it is compared with its own
    // earlier value and not with zero.
    const auto before = desk_refit_generation();
    schedule_desk_refit({});
    EXPECT_EQ(desk_refit_generation(), before);
}

// Monitor 0 at scale 1.25 without a taskbar (work area = monitor), monitor 1 to its right.
class Refit : public ::testing::Test {
protected:
    // Widgets are stored per monitor under the key "x,y" of its top left corner, so the two keys
    // match the origins of the two monitors below.
    Refit() {
        app.manage(hits);
        world.write_settings(
            {{"widgets",
              {{"0,0", {{{"id", "clock"}, {"x", 100}, {"y", 50}}, {{"id", "notes"}, {"x", 7}, {"y", 10}}}},
               {"1920,0", {{{"id", "cpu"}, {"x", 5}, {"y", 5}}}}}}});
    }
    // Gives the window a hit entry with one region and the lock set. A refit that moves the window
    // must drop the region and keep the lock, so both start out different from an empty entry.
    pf::HWND add(const std::string& label, int x, int y, int w, int h) {
        pf::HWND hwnd = core->add(label, x, y, w, h);
        hit_state_insert(*hits, label, hwnd, x, y);
        hits->with([&](auto& e) {
            e[label].regions = {{1, 2, 3, 4}};
            e[label].locked = true;
        });
        return hwnd;
    }
    static pf::RECT rect(pf::HWND h) {
        pf::RECT r;
        pf::GetWindowRect(h, r);
        return r;
    }
    // Reads the settings afresh at each call, so it shows what was really saved. An unknown key
    // gives an empty array.
    Json widgets(const std::string& key) const {
        Json out = Json::array();
        const state::Settings s = state::settings_load();
        if (auto it = s.widgets.find(key); it != s.widgets.end())
            for (const auto& w : it->second) out.push_back(w.get());
        return out;
    }

    // Declared first, so it is built before the other members and destroyed after them.
    StandinWorld world{{Monitor{0, 0, 1920, 1080, 1.25, "none"}, Monitor{1920, 0, 1280, 1024, 1.0, "none"}}};
    std::shared_ptr<desktest::WindowShell> core = desktest::WindowShell::make();
    shell::ShellHandle app{core};
    std::shared_ptr<HitState> hits = std::make_shared<HitState>();
};

TEST_F(Refit, ABarTurnedOffMovesTheWindowUpAndTheWidgetsDownBy32CssPixels) {
    // A 40 px bar at the top of monitor 0 is gone: the window still starts at y = 40.
    const pf::HWND d0 = add("desktop-0", 0, 40, 1920, 1040);
    const pf::HWND d1 = add("desktop-1", 1920, 0, 1280, 1024);
    refit_desk_windows(app);
    EXPECT_EQ(rect(d0), (pf::RECT{0, 0, 1920, 1080}));
    EXPECT_EQ(rect(d1), (pf::RECT{1920, 0, 3200, 1024}));
    // Only the window that moved is reloaded; desktop-1 already fills its monitor.
    EXPECT_EQ(core->reloads(), std::vector<std::string>{"desktop-0"});
    // The origin moved up 40 physical pixels, which is 40 / 1.25 = 32 CSS pixels at this scale.
    // Adding 32 to y keeps the widgets at the same place on the screen: 50 becomes 82 and 10
    // becomes 42.
    EXPECT_EQ(widgets("0,0"), Json::parse(R"([{"id":"clock","x":100.0,"y":82.0},{"id":"notes","x":7.0,"y":42.0}])"));
    EXPECT_EQ(widgets("1920,0"), Json::parse(R"([{"id":"cpu","x":5,"y":5}])"));
    const HitEntry e = hits->get().at("desktop-0");
    EXPECT_EQ(e.origin_y, 0);
    EXPECT_TRUE(e.regions.empty());
    EXPECT_TRUE(e.locked);
    // The window that stayed in place keeps its region.
    EXPECT_EQ(hits->get().at("desktop-1").regions.size(), 1u);
    // Saved through the settings, which publishes them.
    const Json file = Json::parse(worldtest::read_text(world.data_dir() / "settings.json"));
    EXPECT_EQ(file["widgets"]["0,0"][0]["y"], 82.0);
    EXPECT_EQ(core->sent("settings").size(), 1u);
}

TEST_F(Refit, TheFloatWindowGivesTheShiftWhenTheDesktopWindowIsInPlace) {
    add("desktop-0", 0, 0, 1920, 1080);
    const pf::HWND f0 = add("float-0", 25, 0, 1895, 1080);  // a bar on the left went away
    refit_desk_windows(app);
    EXPECT_EQ(rect(f0), (pf::RECT{0, 0, 1920, 1080}));
    EXPECT_EQ(core->reloads(), std::vector<std::string>{"float-0"});
    // The left edge moved by 25 physical pixels, 25 / 1.25 = 20 CSS pixels, so x goes from 100 to
    // 120 and from 7 to 27.
    EXPECT_EQ(widgets("0,0"), Json::parse(R"([{"id":"clock","x":120.0,"y":50.0},{"id":"notes","x":27.0,"y":10.0}])"));
}

TEST_F(Refit, AWindowFromAnotherMonitorMovesWithoutShiftingAndInPlaceWindowsStayAlone) {
    add("desktop-0", 0, 0, 1920, 1080);
    const pf::HWND d1 = add("desktop-1", 100, 100, 1280, 1024);  // on monitor 0 after a reorder
    refit_desk_windows(app);
    EXPECT_EQ(rect(d1), (pf::RECT{1920, 0, 3200, 1024}));
    EXPECT_EQ(core->reloads(), std::vector<std::string>{"desktop-1"});
    // The way from (100, 100) to (1920, 0) is a change of monitor and not of a work area, so the
    // stored position must not follow it.
    EXPECT_EQ(widgets("1920,0"), Json::parse(R"([{"id":"cpu","x":5,"y":5}])"));
    EXPECT_TRUE(core->sent("settings").empty());
    // Nothing left to do the second time.
    refit_desk_windows(app);
    // The count still holds the one reload of the first pass.
    EXPECT_EQ(core->reloads().size(), 1u);
}

}  // namespace
}  // namespace kelvane::desk
