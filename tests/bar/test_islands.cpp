// The bar window's region from the islands its view reports, and its reset on a page load.
#include <gtest/gtest.h>

#include "bar/islands.hpp"
#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "support/standin_world.hpp"

namespace kelvane::bar {
namespace {

namespace pf = kelvane::platform;
using worldtest::json;

class Islands : public ::testing::Test {
protected:
    void SetUp() override {
        hwnd = worldtest::plain_window(1900, 40);
        window.emplace("bar-0", hwnd, app.shared_core());
    }
    // The window's region as the virtual screen draws it: null, or its rounded parts.
    json region() {
        const json screen = worldtest::standin::describe_screen();
        for (const auto& w : screen["windows"])
            if (w["handle"] == hwnd.value) return w["region"];
        return "no window";
    }
    static json part(int l, int t, int r, int b, int e) {
        return {{"rect", {l, t, r, b}}, {"ellipse_width", e}, {"ellipse_height", e}};
    }

    worldtest::StandinWorld world;
    std::shared_ptr<worldtest::RecordingShell> rec = std::make_shared<worldtest::RecordingShell>();
    shell::ShellHandle app{rec};
    pf::HWND hwnd;
    std::optional<shell::Window> window;
};

TEST_F(Islands, TheRegionIsTheUnionOfRoundedIslands) {
    EXPECT_TRUE(region().is_null());  // a new window shows whole
    apply_bar_islands(*window, {{0, 0, 100, 32}, {300, 4, 50, 24}}, 16);
    // Right and bottom are exclusive, so each rounded rectangle is one pixel larger; the
    // corner ellipses are twice the radius.
    EXPECT_EQ(region(), json::array({part(0, 0, 101, 33, 32), part(300, 4, 351, 29, 32)}));
    apply_bar_islands(*window, {{0, 0, 100, 32}, {300, 4, 50, 24}}, 0);
    EXPECT_EQ(region(), json::array({part(0, 0, 101, 33, 0), part(300, 4, 351, 29, 0)}));
    apply_bar_islands(*window, {}, 0);
    EXPECT_EQ(region(), json::array());  // nothing shown, every click passes through
}

TEST_F(Islands, EdgesAndCornersPastTheRangeAreHeldToIt) {
    constexpr int kMax = 2147483647, kMin = -2147483647 - 1;
    apply_bar_islands(*window, {{kMax, 0, kMax, 10}, {kMin, kMin, -5, kMin}}, kMax);
    EXPECT_EQ(region(), json::array({part(kMax, 0, kMax, 11, kMax), part(kMin, kMin, kMin, kMin, kMax)}));
    apply_bar_islands(*window, {{0, 0, 10, 10}}, kMin);
    EXPECT_EQ(region(), json::array({part(0, 0, 11, 11, kMin)}));
}

TEST_F(Islands, AnUnchangedRequestLeavesTheWindowAlone) {
    apply_bar_islands(*window, {{0, 0, 100, 32}}, 16);
    // Someone else shapes the window meanwhile: the same request must not touch it.
    pf::SetWindowRgn(hwnd, std::vector<pf::RegionPart>{{pf::RECT{1, 1, 2, 2}, 0, 0}}, true);
    apply_bar_islands(*window, {{0, 0, 100, 32}}, 16);
    EXPECT_EQ(region(), json::array({part(1, 1, 2, 2, 0)}));
    apply_bar_islands(*window, {{0, 0, 100, 32}}, 15);
    EXPECT_EQ(region(), json::array({part(0, 0, 101, 33, 30)}));
}

TEST_F(Islands, APageLoadClearsTheRegionUntilTheViewReportsAgain) {
    apply_bar_islands(*window, {{0, 0, 100, 32}}, 16);
    bar_page_load(*window, shell::PageLoad::Finished);
    EXPECT_EQ(region(), json::array({part(0, 0, 101, 33, 32)}));
    bar_page_load(*window, shell::PageLoad::Started);
    EXPECT_EQ(region(), json::array());
    // The view's next report, the same as before the reload, is applied again.
    apply_bar_islands(*window, {{0, 0, 100, 32}}, 16);
    EXPECT_EQ(region(), json::array({part(0, 0, 101, 33, 32)}));
}

}  // namespace
}  // namespace kelvane::bar
