// The covered-desktop watch: which foreign windows hide a desktop window, and what the
// desktop pages are told.
#include <gtest/gtest.h>

#include "support/standin_world.hpp"
#include "desk/cover.hpp"
#include "desk/desk_state.hpp"
#include "platform/process.hpp"
#include "window_shell.hpp"

namespace kelvane::desk {
namespace {

namespace pf = kelvane::platform;
namespace standin = kelvane::platform::standin;
using worldtest::Monitor;
using worldtest::StandinWorld;

// Monitor 0: 1920 x 1080 with a 48 px taskbar at the bottom; monitor 1 to its right, no taskbar.
class CoverWatch : public ::testing::Test {
protected:
    // What the pages were last told is kept outside the fixture, so it is reset before every test
    // and again afterwards. The desktop windows fill their monitors' free area: 1080 less the 48
    // px taskbar gives 1032 on monitor 0, and all 1024 on monitor 1. The float window has the same
    // rectangle as desktop-0, so only its label can keep it out of the results.
    CoverWatch() {
        detail::reset_for_tests();
        core->add("desktop-0", 0, 0, 1920, 1032);
        core->add("desktop-1", 1920, 0, 1280, 1024);
        core->add("float-0", 0, 0, 1920, 1032);
    }
    ~CoverWatch() override { detail::reset_for_tests(); }

    // Adds a window that covers by default if its rectangle is large enough; the tweak changes one
    // property before the window is added, so no pass sees it half set up.
    pf::HWND foreign(pf::RECT r, std::function<void(standin::ForeignWindow&)> tweak = {}) {
        standin::ForeignWindow w{"AppWindow", "Другая программа", r};
        if (tweak) tweak(w);
        return standin::add_foreign_window(w);
    }
    // label -> flag of the "desk:covered" events of one pass.
    std::map<std::string, bool> pass() {
        // Events of earlier passes are dropped first, so an empty map means that this pass told
        // the pages nothing.
        core->clear_sent();
        // The process id tells the pass which windows are this program's own and so cannot cover.
        cover_pass(app, pf::GetCurrentProcessId());
        std::map<std::string, bool> out;
        for (const auto& s : core->sent("desk:covered")) out[s.label] = s.payload.get<bool>();
        return out;
    }

    StandinWorld world{{Monitor{0, 0, 1920, 1080, 1.0, "bottom"}, Monitor{1920, 0, 1280, 1024, 1.25, "none"}}};
    std::shared_ptr<desktest::WindowShell> core = desktest::WindowShell::make();
    shell::ShellHandle app{core};
};

using Map = std::map<std::string, bool>;

TEST_F(CoverWatch, EveryDesktopPageHearsOnceThenOnlyOnChange) {
    ::testing::internal::CaptureStderr();
    // Nothing has been told yet, so even the uncovered state is sent to both desktops; the second
    // pass finds no change and stays silent.
    EXPECT_EQ(pass(), (Map{{"desktop-0", false}, {"desktop-1", false}}));
    EXPECT_EQ(pass(), Map{});
    // Maximised on monitor 0, so desktop-1 keeps its state and gets no event.
    const pf::HWND max = standin::add_maximised_window(0, "Редактор", "C:\\editor.exe", 5151);
    EXPECT_EQ(pass(), (Map{{"desktop-0", true}}));
    EXPECT_TRUE(desk_covered("desktop-0"));
    EXPECT_FALSE(desk_covered("desktop-1"));
    // The float window lies under the same window, but it is not watched; such a label and an
    // unknown one both read as uncovered.
    EXPECT_FALSE(desk_covered("float-0"));
    EXPECT_FALSE(desk_covered("bar-0"));
    // Minimised, hidden, cloaked: uncovered again each time.
    const std::vector<standin::WindowPatch> uncover = {{.minimised = true}, {.visible = false}, {.cloaked = 2}};
    for (const auto& patch : uncover) {
        ASSERT_TRUE(standin::modify_window(max, patch));
        EXPECT_EQ(pass(), (Map{{"desktop-0", false}}));
        // Puts all three properties back, so that the next patch starts from a covering window
        // again and its effect shows as a change.
        ASSERT_TRUE(standin::modify_window(max, {.visible = true, .minimised = false, .cloaked = 0}));
        EXPECT_EQ(pass(), (Map{{"desktop-0", true}}));
    }
    ASSERT_TRUE(standin::remove_window(max));
    EXPECT_EQ(pass(), (Map{{"desktop-0", false}}));
    // Read after the last pass, so the log of every change made above is in it.
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("[cover] desktop-0 covered=false\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[cover] desktop-1 covered=false\n"), std::string::npos) << err;
    EXPECT_NE(err.find("[cover] desktop-0 covered=true\n"), std::string::npos) << err;
    EXPECT_EQ(err.find("float-0"), std::string::npos) << err;
}

TEST_F(CoverWatch, OnlyOneOrdinaryForeignWindowHoldingTheWholeDesktopCovers) {
    // Uses up the first report to both desktops, so that the rows below see changes only.
    pass();
    struct Case {
        const char* name;
        pf::RECT rect;
        std::function<void(standin::ForeignWindow&)> tweak;
        Map expect;
    };
    // Rectangles are left, top, right, bottom. The row from -10 to 3300 reaches past 1920 + 1280 =
    // 3200 and so covers both desktops; the one with top 1 leaves a single row of pixels free and
    // covers none. An empty map means the desktops stayed uncovered.
    const std::vector<Case> cases = {
        {"full screen", {0, 0, 1920, 1080}, {}, {{"desktop-0", true}}},
        {"over both monitors", {-10, -10, 3300, 1100}, {}, {{"desktop-0", true}, {"desktop-1", true}}},
        {"a strip left free", {0, 1, 1920, 1080}, {}, {}},
        {"tool window", {0, 0, 1920, 1080}, [](auto& w) { w.ex_style = pf::WS_EX_TOOLWINDOW; }, {}},
        {"click-through overlay", {0, 0, 1920, 1080}, [](auto& w) { w.ex_style = pf::WS_EX_TRANSPARENT; }, {}},
        {"no-activate window", {0, 0, 1920, 1080}, [](auto& w) { w.ex_style = pf::WS_EX_NOACTIVATE; }, {}},
        {"another virtual desktop", {0, 0, 1920, 1080}, [](auto& w) { w.cloaked = 2; }, {}},
        {"this program's process", {0, 0, 1920, 1080}, [](auto& w) { w.pid = pf::GetCurrentProcessId(); }, {}},
        {"taskbar class", {0, 0, 1920, 1080}, [](auto& w) { w.class_name = "Shell_TrayWnd"; }, {}},
        {"desktop host class", {0, 0, 1920, 1080}, [](auto& w) { w.class_name = "WorkerW"; }, {}},
        {"minimised", {0, 0, 1920, 1080}, [](auto& w) { w.minimised = true; }, {}},
    };
    for (const Case& c : cases) {
        const pf::HWND h = foreign(c.rect, c.tweak);
        EXPECT_EQ(pass(), c.expect) << c.name;
        standin::remove_window(h);
        // With the window gone, this pass returns the desktops to uncovered and discards the
        // event. Otherwise that event would turn up in the next row.
        pass();
    }
    // Two halves together are not one cover.
    foreign({0, 0, 960, 1080});
    // The halves meet at x = 960 and leave nothing free, but neither holds the whole desktop, and
    // windows are judged one at a time.
    foreign({960, 0, 1920, 1080});
    EXPECT_EQ(pass(), Map{});
}

}  // namespace
}  // namespace kelvane::desk
