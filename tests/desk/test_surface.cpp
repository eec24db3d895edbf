// The surface reply of a desktop page and the drag relay between monitors' desktop windows.
#include <gtest/gtest.h>

#include <map>

#include "support/standin_world.hpp"
#include "desk/surface.hpp"
#include "window_shell.hpp"

namespace kelvane::desk {
namespace {

namespace pf = kelvane::platform;
using base::Json;
using worldtest::Monitor;
using worldtest::StandinWorld;

class DeskSurface : public ::testing::Test {
protected:
    DeskSurface() {
        // Two desktop windows side by side, a bar above them that is no desktop window.
        add("desktop-0", 0, 0, 1920, 1040);
        add("desktop-1", 1920, 0, 1280, 1024);
        add("bar-0", 0, 0, 3200, 2000);
    }
    void add(const std::string& label, int x, int y, int w, int h) { core->add(label, x, y, w, h); }
    std::map<std::string, Json> last(const std::string& event) const {
        std::map<std::string, Json> out;
        for (const auto& s : core->sent(event)) out[s.label] = s.payload;
        return out;
    }
    StandinWorld world{{Monitor{0, 0, 1920, 1080, 1.0, "bottom"}, Monitor{1920, 0, 1280, 1024, 1.25, "none"}}};
    std::shared_ptr<desktest::WindowShell> core = desktest::WindowShell::make();
    shell::ShellHandle app{core};
};

TEST_F(DeskSurface, WindowAtPointOwnsItsLeftAndTopEdgesOnly) {
    const std::tuple<int, int, const char*> cases[] = {
        {0, 0, "desktop-0"}, {1919, 1039, "desktop-0"}, {1920, 0, "desktop-1"}, {3199, 1023, "desktop-1"},
        {3200, 10, nullptr}, {100, 1040, nullptr},      {-1, 10, nullptr},      {2000, 1024, nullptr},
    };
    for (const auto& [x, y, label] : cases) {
        const auto got = desk_window_at(app, x, y);
        if (label)
            EXPECT_EQ(got, std::optional<std::string>(label)) << x << "," << y;
        else
            EXPECT_EQ(got, std::nullopt) << x << "," << y;
    }
}

TEST_F(DeskSurface, DragGoesToTheWindowUnderThePointAndNullToTheOthers) {
    const Json entry = {{"id", "C:\\a.txt"}, {"kind", "item"}};
    desk_drag(app, entry, 1920, 5);
    EXPECT_EQ(last("desk:drag"), (std::map<std::string, Json>{
                                     {"desktop-0", Json()},
                                     {"desktop-1", Json{{"entry", entry}, {"x", 1920}, {"y", 5}}},
                                 }));
    core->clear_sent();
    desk_drag(app, Json(), 1920, 5);  // a null entry clears everything
    EXPECT_EQ(last("desk:drag"), (std::map<std::string, Json>{{"desktop-0", Json()}, {"desktop-1", Json()}}));
    core->clear_sent();
    desk_drag(app, entry, 5000, 5);  // off every window
    EXPECT_EQ(last("desk:drag"), (std::map<std::string, Json>{{"desktop-0", Json()}, {"desktop-1", Json()}}));
}

TEST_F(DeskSurface, HandoffReachesOnlyTheWindowUnderThePoint) {
    EXPECT_TRUE(desk_handoff(app, Json{{"id", "x"}, {"x", 1}}, 1919, 500));
    EXPECT_TRUE(desk_handoff(app, Json(), 1920, 500));
    EXPECT_FALSE(desk_handoff(app, Json{{"id", "y"}}, 1920, 1030));
    const auto sent = core->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].label, "desktop-0");
    EXPECT_EQ(sent[0].event, "desk:handoff");
    EXPECT_EQ(sent[0].payload, (Json{{"id", "x"}, {"x", 1919}, {"y", 500}}));
    EXPECT_EQ(sent[1].label, "desktop-1");
    EXPECT_EQ(sent[1].payload, (Json{{"x", 1920}, {"y", 500}}));
}

TEST_F(DeskSurface, SurfaceOfTheWindowsCurrentMonitor) {
    auto w = app.get_window("desktop-1");
    ASSERT_TRUE(w.has_value());
    const Json s = desk_surface(*w);
    EXPECT_EQ(s["key"], "1920,0");
    EXPECT_EQ(s["monitor"], Json::array({1920, 0, 3200, 1024}));
    EXPECT_EQ(s["work"], Json::array({1920, 0, 3200, 1024}));
    EXPECT_DOUBLE_EQ(s["scale"].get<double>(), 1.25);
    // A window straddling both monitors answers for the one holding more of it.
    add("desktop-9", 1000, 0, 2000, 500);
    EXPECT_EQ(desk_surface(*app.get_window("desktop-9"))["key"], "1920,0");
    // A window that is gone has no monitor.
    const shell::Window ghost("desktop-7", pf::HWND{999999}, core);
    EXPECT_EQ(desk_surface(ghost), Json());
}

}  // namespace
}  // namespace kelvane::desk
