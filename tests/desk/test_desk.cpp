// Explorer's icons, the hit state, the overlay windows and the desktop windows' stacking.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>

#include "support/standin_world.hpp"
#include "desk/desk_icons.hpp"
#include "desk/desk_windows.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/hit_state.hpp"
#include "desk/overlay.hpp"
#include "shell/overlay.hpp"
#include "platform/folder_view.hpp"
#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "shell/app.hpp"

namespace kelvane::desk {
namespace {

namespace pf = kelvane::platform;
using worldtest::json;
using worldtest::StandinWorld;

bool explorer_flag_set() {
    auto view = pf::open_desktop_folder_view();
    return view && ((*view)->GetCurrentFolderFlags().value_or(0) & pf::FWF_NOICONS);
}

void set_explorer_flag(bool on) {
    auto view = pf::open_desktop_folder_view();
    ASSERT_TRUE(view.has_value());
    ASSERT_TRUE((*view)->SetCurrentFolderFlags(pf::FWF_NOICONS, on ? pf::FWF_NOICONS : 0).has_value());
}

// ---- HitState and the ready set ---------------------------------------------------------

TEST(HitState, InsertReplacesTheWholeEntry) {
    HitState hits;
    hit_state_insert(hits, "desktop-0", pf::HWND{7}, 0, 48);
    hits.with([](auto& e) {
        e["desktop-0"].regions.push_back({1, 2, 3, 4});
        e["desktop-0"].locked = true;
        e["desktop-0"].interactive = true;
    });
    hit_state_insert(hits, "desktop-0", pf::HWND{8}, -1920, 0);
    const HitEntry e = hits.get().at("desktop-0");
    EXPECT_TRUE(e.regions.empty());
    EXPECT_EQ(e.hwnd, pf::HWND{8});
    EXPECT_EQ(e.origin_x, -1920);
    EXPECT_EQ(e.origin_y, 0);
    EXPECT_FALSE(e.locked);
    EXPECT_FALSE(e.interactive);
}

TEST(DeskReadySet, ReportsOnlyRealChanges) {
    StandinWorld world;
    EXPECT_TRUE(desk_ready_update("desktop-0", true));
    EXPECT_FALSE(desk_ready_update("desktop-0", true));
    EXPECT_FALSE(desk_ready_update("desktop-1", false));
    EXPECT_TRUE(desk_ready_update("desktop-0", false));
    EXPECT_EQ(desk_ready_count(), 0u);
}

// ---- the hiding rule and the restore ----------------------------------------------------

struct RuleCase {
    const char* name;
    bool enabled;
    std::size_t monitors;
    int ready;
    bool hidden;
};
void PrintTo(const RuleCase& c, std::ostream* os) { *os << c.name; }

class HidingRule : public ::testing::TestWithParam<RuleCase> {};

TEST_P(HidingRule, HidesWhileEnoughDesktopPagesAreReady) {
    const auto& c = GetParam();
    StandinWorld world;
    set_desk_icons_enabled(c.enabled);
    set_desk_monitor_count(c.monitors);
    for (int i = 0; i < c.ready; ++i) desk_ready_update("desktop-" + std::to_string(i), true);
    FolderViewCache cache;
    apply_hiding_rule(cache);
    EXPECT_EQ(explorer_icons_hidden(), c.hidden);
    EXPECT_EQ(explorer_flag_set(), c.hidden);
}

INSTANTIATE_TEST_SUITE_P(Desk, HidingRule,
                         ::testing::Values(RuleCase{"OneMonitorNoneReady", true, 1, 0, false},
                                           RuleCase{"OneMonitorReady", true, 1, 1, true},
                                           RuleCase{"TwoMonitorsOneReady", true, 2, 1, false},
                                           RuleCase{"TwoMonitorsBothReady", true, 2, 2, true},
                                           RuleCase{"NoCountNeedsOne", true, 0, 0, false},
                                           RuleCase{"SettingOff", false, 1, 1, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// One monitor whose desktop page is ready: the rule hides Explorer's icons.
void hide_for_one_ready_page(FolderViewCache& cache) {
    set_desk_icons_enabled(true);
    set_desk_monitor_count(1);
    desk_ready_update("desktop-0", true);
    apply_hiding_rule(cache);
    ASSERT_TRUE(explorer_flag_set());
}

TEST(HidingRule, ShowsAgainWhenAPageLeavesAndTalksToExplorerOnlyOnChange) {
    StandinWorld world;
    FolderViewCache cache;
    ASSERT_NO_FATAL_FAILURE(hide_for_one_ready_page(cache));
    // Shown by other means: the rule leaves Explorer alone while nothing it reads changed.
    set_explorer_flag(false);
    apply_hiding_rule(cache);
    EXPECT_FALSE(explorer_flag_set());
    desk_ready_update("desktop-0", false);
    apply_hiding_rule(cache);
    EXPECT_FALSE(explorer_icons_hidden());
}

TEST(RestoreExplorerIcons, ShowsTheIconsThisProcessHidAndNeverHidesThemAgain) {
    StandinWorld world;
    FolderViewCache cache;
    ASSERT_NO_FATAL_FAILURE(hide_for_one_ready_page(cache));
    restore_explorer_icons();
    EXPECT_FALSE(explorer_flag_set());
    EXPECT_FALSE(explorer_icons_hidden());
    // A late pass of the worker while the program ends.
    apply_hiding_rule(cache);
    EXPECT_FALSE(explorer_flag_set());
}

TEST(RestoreExplorerIcons, LeavesExplorerAloneWhenThisProcessHidNothing) {
    StandinWorld world;
    set_explorer_flag(true);
    restore_explorer_icons();
    EXPECT_TRUE(explorer_flag_set());
}

TEST(RestoreExplorerIcons, KeepsTheMarkWhenExplorerCannotBeReached) {
    StandinWorld world;
    set_explorer_icons_hidden(true);
    worldtest::standin::stop_explorer();
    restore_explorer_icons();
    EXPECT_TRUE(explorer_icons_hidden());
    worldtest::standin::start_explorer();
    restore_explorer_icons();
    EXPECT_FALSE(explorer_icons_hidden());
}

// ---- float windows ----------------------------------------------------------------------

TEST(FloatMonitorKeys, OnlyATrueTopOptionOfAPlacedWidgetCounts) {
    state::Settings s = state::settings_default();
    s.widgets = {{"0,0", {json{{"id", "notes"}, {"x", 1}, {"y", 2}}}},
                 {"1920,0", {json{{"id", "clock"}}, json("not an object")}},
                 {"3840,0", {json{{"id", "cpu"}}}},
                 {"5760,0", {json{{"id", "music"}}}}};
    s.widget_opts = json{
        {"clock", {{"top", true}}}, {"cpu", {{"top", "true"}}}, {"music", {{"top", 1}}}, {"weather", {{"top", true}}}};
    EXPECT_EQ(float_monitor_keys(s), std::vector<std::string>{"1920,0"});
    s.widget_opts.mutate()["notes"] = {{"top", true}};
    EXPECT_EQ(float_monitor_keys(s), (std::vector<std::string>{"0,0", "1920,0"}));
}

// ---- overlay windows --------------------------------------------------------------------

TEST(BuildOverlayWindow, HiddenTransparentBorderlessAtTheMonitorCorner) {
    shell::MonitorInfo m = worldtest::monitor_info(1920, -300, 1280, 1024, 1.5);
    const auto builder = shell::build_overlay_window({}, "bar-1", m, overlay_page_load({}));
    const auto& o = builder.options();
    EXPECT_EQ(o.title, "Kelvane bar-1");
    EXPECT_EQ(o.page, "index.html");
    ASSERT_TRUE(o.position.has_value());
    EXPECT_DOUBLE_EQ(o.position->x, 1280);
    EXPECT_DOUBLE_EQ(o.position->y, -200);
    ASSERT_TRUE(o.inner_size.has_value());
    EXPECT_DOUBLE_EQ(o.inner_size->width, 200);
    EXPECT_DOUBLE_EQ(o.inner_size->height, 100);
    EXPECT_FALSE(o.visible);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.transparent);
    std::string args;
    for (const auto& a : o.browser_args) args += (args.empty() ? "" : " ") + a;
    EXPECT_EQ(args, shell::kOverlayBrowserArgs);
    EXPECT_EQ(args.size(), 164u);
    EXPECT_TRUE(static_cast<bool>(o.on_page_load));
}

TEST(OverlayPageLoad, ADesktopPageThatLoadsAgainStartsOver) {
    StandinWorld world;
    auto rec = std::make_shared<worldtest::RecordingShell>();
    shell::ShellHandle app(rec);
    auto hits = std::make_shared<HitState>();
    app.manage(hits);
    hit_state_insert(*hits, "desktop-0", pf::HWND{5}, 0, 0);
    hits->with([](auto& e) {
        e["desktop-0"].regions = {{0, 0, 10, 10}};
        e["desktop-0"].locked = true;
    });
    desk_ready_update("desktop-0", true);

    const shell::Window window("desktop-0", pf::HWND{5}, app.shared_core());
    const shell::PageLoadHandler page_load = overlay_page_load(app);
    page_load(window, shell::PageLoad::Finished);
    EXPECT_TRUE(hits->get().at("desktop-0").locked);
    page_load(window, shell::PageLoad::Started);
    EXPECT_TRUE(hits->get().at("desktop-0").regions.empty());
    EXPECT_FALSE(hits->get().at("desktop-0").locked);
    EXPECT_TRUE(take_regions_changed());
    EXPECT_EQ(desk_ready_count(), 0u);
}

// ---- desktop windows and their stacking -------------------------------------------------

class DeskStacking : public ::testing::Test {
protected:
    pf::HWND make(const std::string& title, pf::DWORD ex = 0) {
        pf::HWND h = pf::CreateWindowExW(
            ex, "DeskTest", title, pf::WS_POPUP | pf::WS_VISIBLE, 0, 0, 100, 100, pf::HWND{},
            [](pf::HWND w, pf::UINT m, pf::WPARAM wp, pf::LPARAM lp) { return pf::DefWindowProcW(w, m, wp, lp); });
        return h;
    }
    // Makes them the program's desktop windows: listed, and kept above the host.
    static void adopt(std::initializer_list<pf::HWND> windows) {
        for (pf::HWND d : windows) {
            desk_window_list_append(d);
            pf::SetWindowSubclass(d, desk_window_subclass, kDeskSubclassId, 0);
        }
    }
    // Titles front to back, this process's windows and Explorer's desktop host only.
    std::vector<std::string> order() {
        std::vector<std::string> out;
        pf::EnumWindows([&](pf::HWND h) {
            const std::string t = pf::GetWindowTextW(h);
            if (t.rfind("w-", 0) == 0 || t == "Program Manager") out.push_back(t);
            return true;
        });
        return out;
    }
    StandinWorld world;
};

TEST_F(DeskStacking, DesktopWindowsStayDirectlyAboveTheHost) {
    ASSERT_EQ(find_desktop_host(), pf::FindWindowW("Progman"));
    const pf::HWND a = make("w-app");
    const pf::HWND d0 = make("w-desk0");
    const pf::HWND d1 = make("w-desk1");
    adopt({d0, d1});
    restack_desk_windows();
    auto o = order();
    EXPECT_EQ(std::vector<std::string>(o.end() - 3, o.end()),
              (std::vector<std::string>{"w-desk1", "w-desk0", "Program Manager"}));
    // Any z-order change, also one asked for by another program, lands above the host.
    pf::SetWindowPos(d0, pf::HWND_TOP, 0, 0, 0, 0, pf::SWP_NOMOVE | pf::SWP_NOSIZE | pf::SWP_NOACTIVATE);
    o = order();
    EXPECT_EQ(o.front(), "w-app");
    EXPECT_EQ(o.back(), "Program Manager");
    EXPECT_FALSE(desktop_host_raised());
    // A move without a z-order change passes unchanged.
    pf::SetWindowPos(d1, pf::HWND{}, 50, 60, 70, 80, pf::SWP_NOZORDER | pf::SWP_NOACTIVATE);
    pf::RECT r;
    pf::GetWindowRect(d1, r);
    EXPECT_EQ(r, (pf::RECT{50, 60, 120, 140}));
    // Clicks never activate a desktop window.
    EXPECT_EQ(pf::SendMessageW(d0, pf::WM_MOUSEACTIVATE, 0, 0), pf::MA_NOACTIVATE);
    (void)a;
}

TEST_F(DeskStacking, AWindowPushedUnderThemOrAboveTheHostIsUndoneByTheRestack) {
    const pf::HWND host = find_desktop_host();
    const pf::HWND d0 = make("w-desk0");
    const pf::HWND d1 = make("w-desk1");
    adopt({d0, d1});
    restack_desk_windows();
    // Another program puts its window just below a desktop window, that is between the
    // desktop windows and the host; then asks for a desktop window to go to the very top.
    const pf::HWND other = worldtest::standin::add_foreign_window({"Other", "w-other", pf::RECT{0, 0, 300, 300}});
    pf::SetWindowPos(other, d0, 0, 0, 0, 0, pf::SWP_NOMOVE | pf::SWP_NOSIZE | pf::SWP_NOACTIVATE);
    auto o = order();
    EXPECT_EQ(std::vector<std::string>(o.end() - 3, o.end()),
              (std::vector<std::string>{"w-desk0", "w-other", "Program Manager"}));
    pf::SetWindowPos(d1, pf::HWND_TOP, 0, 0, 0, 0, pf::SWP_NOMOVE | pf::SWP_NOSIZE | pf::SWP_NOACTIVATE);
    o = order();
    EXPECT_EQ(std::vector<std::string>(o.end() - 4, o.end()),
              (std::vector<std::string>{"w-desk0", "w-other", "w-desk1", "Program Manager"}));
    // The foreground hook's restack puts both back directly above the host.
    restack_desk_windows();
    o = order();
    EXPECT_EQ(std::vector<std::string>(o.end() - 4, o.end()),
              (std::vector<std::string>{"w-other", "w-desk1", "w-desk0", "Program Manager"}));
    // Pushed to the bottom, below the host: nothing to undo.
    pf::SetWindowPos(other, pf::HWND_BOTTOM, 0, 0, 0, 0, pf::SWP_NOMOVE | pf::SWP_NOSIZE | pf::SWP_NOACTIVATE);
    restack_desk_windows();
    EXPECT_EQ(pf::GetWindow(host, pf::GW_HWNDPREV), d0);
    EXPECT_EQ(pf::GetWindow(d0, pf::GW_HWNDPREV), d1);
}

TEST_F(DeskStacking, WithOnlyTopmostWindowsAboveTheHostTheyGoToTheTopOfTheOrdinaryBand) {
    const pf::HWND d0 = make("w-desk0");
    adopt({d0});
    // Every window above the host is topmost (the taskbars of the stand-in's Explorer).
    restack_desk_windows();
    EXPECT_EQ(pf::GetWindow(find_desktop_host(), pf::GW_HWNDPREV), d0);
    const auto ex = static_cast<pf::DWORD>(pf::GetWindowLongPtrW(pf::GetWindow(d0, pf::GW_HWNDPREV), pf::GWL_EXSTYLE));
    EXPECT_NE(ex & pf::WS_EX_TOPMOST, 0u);
}

TEST_F(DeskStacking, WithoutAHostDesktopWindowsGoToTheBottom) {
    const pf::HWND d0 = make("w-desk0");
    adopt({d0});
    worldtest::standin::stop_explorer();
    EXPECT_FALSE(find_desktop_host());
    make("w-app");
    restack_desk_windows();
    EXPECT_EQ(order().back(), "w-desk0");
    EXPECT_FALSE(desktop_host_raised());
}

TEST_F(DeskStacking, OverlayStylesAreAppliedInFull) {
    const pf::HWND h = make("w-overlay", pf::WS_EX_APPWINDOW);
    apply_overlay_styles(h);
    const auto ex = static_cast<pf::DWORD>(pf::GetWindowLongPtrW(h, pf::GWL_EXSTYLE));
    EXPECT_EQ(ex & pf::WS_EX_APPWINDOW, 0u);
    const pf::DWORD want = pf::WS_EX_NOACTIVATE | pf::WS_EX_TOOLWINDOW | pf::WS_EX_LAYERED | pf::WS_EX_TRANSPARENT;
    EXPECT_EQ(ex & want, want);
    pf::BYTE alpha = 0;
    pf::DWORD flags = 0;
    ASSERT_TRUE(pf::GetLayeredWindowAttributes(h, nullptr, &alpha, &flags));
    EXPECT_EQ(alpha, 255);
    EXPECT_EQ(flags, pf::LWA_ALPHA);
}

}  // namespace
}  // namespace kelvane::desk
