// Labelled windows on the stand-in desktop: building, finding, operating and closing
// them; page-load and focus events; monitors; managed state; the tray.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "support.hpp"

namespace kelvane::shell::testing {
namespace {

namespace pf = kelvane::platform;

class Windows : public ShellTest {
protected:
    void two_monitors() {
        // The second monitor is right of the first, at scale 1.5.
        standin::set_monitors({monitor(0, 0, 1920, 1080, 1.0, true), monitor(1920, 0, 2880, 1620, 1.5)}, false);
    }
    pf::RECT rect_of(const Window& w) {
        pf::RECT rc;
        pf::GetWindowRect(*w.hwnd(), rc);
        return rc;
    }
};

struct PlaceCase {
    const char* name;
    WindowBuilder builder;
    pf::RECT rect;  // physical pixels
};
inline void PrintTo(const PlaceCase& c, std::ostream* os) { *os << c.name; }

class WindowPlacement : public Windows, public ::testing::WithParamInterface<PlaceCase> {};

TEST_P(WindowPlacement, LogicalOptionsBecomeThePhysicalRectangleOfItsMonitor) {
    two_monitors();
    build();
    auto w = shell.build_window(GetParam().builder);
    ASSERT_TRUE(w) << w.error();
    EXPECT_EQ(rect_of(*w), GetParam().rect);
}

INSTANTIATE_TEST_SUITE_P(
    Shell, WindowPlacement,
    ::testing::Values(
        // Position and size on the scale-1.5 monitor: its corner 1920 / 1.5 = 1280.
        PlaceCase{"scaled", WindowBuilder("bar-1").position(1280, 0).inner_size(200, 100), {1920, 0, 2220, 150}},
        PlaceCase{"primary", WindowBuilder("bar-0").position(0, 0).inner_size(200, 100), {0, 0, 200, 100}},
        // Centred on the primary monitor's work area (1080 minus the 48-pixel taskbar).
        PlaceCase{"centred", WindowBuilder("settings").inner_size(900, 620).center(), {510, 206, 1410, 826}},
        // The minimum size wins over a smaller inner size.
        PlaceCase{"minimum",
                  WindowBuilder("m").position(0, 0).inner_size(100, 100).min_inner_size(300, 200),
                  {0, 0, 300, 200}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Windows, BuildOptionsReachThePlatformWindowAndTheView) {
    build();
    auto w = WindowBuilder("popup")
                 .title("Kelvane popup")
                 .inner_size(300, 200)
                 .decorations(false)
                 .resizable(false)
                 .transparent(true)
                 .visible(false)
                 .always_on_top(true)
                 .additional_browser_args("--disable-features=A,B  --disable-renderer-backgrounding")
                 .build(shell);
    ASSERT_TRUE(w) << w.error();
    const pf::HWND h = *w->hwnd();
    EXPECT_EQ(pf::GetWindowTextW(h), "Kelvane popup");
    EXPECT_FALSE(pf::IsWindowVisible(h));
    const auto style = static_cast<pf::DWORD>(pf::GetWindowLongPtrW(h, pf::GWL_STYLE));
    EXPECT_EQ(style & pf::WS_CAPTION, 0u);
    EXPECT_EQ(style & pf::WS_THICKFRAME, 0u);
    const auto ex = static_cast<pf::DWORD>(pf::GetWindowLongPtrW(h, pf::GWL_EXSTYLE));
    EXPECT_NE(ex & pf::WS_EX_TOPMOST, 0u);
    EXPECT_NE(ex & pf::WS_EX_APPWINDOW, 0u);

    auto view = host->view("popup");
    ASSERT_TRUE(view);
    EXPECT_EQ(view->window, h.value);
    EXPECT_EQ(view->options.page, "index.html");
    EXPECT_TRUE(view->options.transparent);
    EXPECT_EQ(view->options.browser_args,
              (std::vector<std::string>{"--disable-features=A,B", "--disable-renderer-backgrounding"}));
}

TEST_F(Windows, LabelsAreUniqueAndFoundUntilTheWindowCloses) {
    build();
    ASSERT_TRUE(shell.build_window(WindowBuilder("desktop-0").visible(false)));
    ASSERT_TRUE(shell.build_window(WindowBuilder("settings").visible(false)));
    auto dup = shell.build_window(WindowBuilder("settings"));
    ASSERT_FALSE(dup);
    EXPECT_EQ(dup.error(), "a window with the label `settings` already exists");
    EXPECT_FALSE(shell.build_window(WindowBuilder("bad label")));

    std::vector<std::string> labels;
    for (const auto& w : shell.windows()) labels.push_back(w.label());
    EXPECT_EQ(labels, (std::vector<std::string>{"desktop-0", "settings"}));

    auto settings = shell.get_window("settings");
    ASSERT_TRUE(settings);
    const pf::HWND h = *settings->hwnd();
    ASSERT_TRUE(settings->close());
    EXPECT_FALSE(pf::IsWindow(h));
    EXPECT_FALSE(shell.get_window("settings"));
    EXPECT_EQ(host->closed(), std::vector<std::string>{"settings"});
    auto gone = settings->show();
    ASSERT_FALSE(gone);
    EXPECT_EQ(gone.error(), "window settings was destroyed");
    // The label is free again.
    EXPECT_TRUE(shell.build_window(WindowBuilder("settings").visible(false)));
}

TEST_F(Windows, OperationsChangeThePlatformWindow) {
    build();
    auto w = shell.build_window(WindowBuilder("netlog").inner_size(400, 300).visible(false));
    ASSERT_TRUE(w);
    const pf::HWND h = *w->hwnd();

    ASSERT_TRUE(w->show());
    EXPECT_TRUE(pf::IsWindowVisible(h));
    ASSERT_TRUE(w->set_focus());
    EXPECT_EQ(pf::GetForegroundWindow(), h);
    ASSERT_TRUE(w->minimize());
    EXPECT_TRUE(*w->is_minimized());
    ASSERT_TRUE(w->unminimize());
    EXPECT_FALSE(pf::IsIconic(h));
    ASSERT_TRUE(w->toggle_maximize());
    EXPECT_TRUE(*w->is_maximized());
    ASSERT_TRUE(w->toggle_maximize());
    EXPECT_FALSE(pf::IsZoomed(h));
    ASSERT_TRUE(w->hide());
    EXPECT_FALSE(*w->is_visible());
    ASSERT_TRUE(w->reload());
    EXPECT_NE(host->view("netlog")->page_id, 1u);
}

TEST_F(Windows, ScaleRectAndMonitorOfAWindow) {
    two_monitors();
    build();
    auto w = shell.build_window(WindowBuilder("float-1").position(1300, 100).inner_size(100, 50).visible(false));
    ASSERT_TRUE(w);
    EXPECT_DOUBLE_EQ(*w->scale_factor(), 1.5);
    EXPECT_EQ(*w->outer_rect(), (PhysicalRect{{1950, 150}, {150, 75}}));
    auto m = w->current_monitor();
    ASSERT_TRUE(m) << m.error();
    EXPECT_EQ(m->position, (PhysicalPosition{1920, 0}));
    EXPECT_FALSE(m->primary);
}

TEST_F(Windows, MonitorsWithTheirWorkAreasAndThePrimaryOne) {
    auto second = monitor(-1280, 0, 1280, 1024, 1.25, true);
    second.taskbar = standin::TaskbarEdge::None;
    standin::set_monitors({monitor(0, 0, 1920, 1080), second}, false);
    build();
    auto list = shell.monitors();
    ASSERT_TRUE(list) << list.error();
    ASSERT_EQ(list->size(), 2u);
    EXPECT_EQ((*list)[0].size, (PhysicalSize{1920, 1080}));
    EXPECT_EQ((*list)[0].work_area, (PhysicalRect{{0, 0}, {1920, 1032}}));
    EXPECT_EQ((*list)[1].position, (PhysicalPosition{-1280, 0}));
    EXPECT_EQ((*list)[1].work_area, (PhysicalRect{{-1280, 0}, {1280, 1024}}));
    EXPECT_DOUBLE_EQ((*list)[1].scale_factor, 1.25);
    auto primary = shell.primary_monitor();
    ASSERT_TRUE(primary);
    EXPECT_EQ(primary->position, (PhysicalPosition{-1280, 0}));
}

TEST_F(Windows, PageLoadAndFocusEventsReachTheWindowsHandlersOnTheMainThread) {
    build();
    const auto main = std::this_thread::get_id();
    std::vector<std::string> seen;
    auto record = [&](std::string what) {
        EXPECT_EQ(std::this_thread::get_id(), main);
        seen.push_back(std::move(what));
    };
    auto popup = WindowBuilder("popup")
                     .visible(false)
                     .on_page_load([&](const Window& w, PageLoad k) {
                         record(w.label() + (k == PageLoad::Started ? " started" : " finished"));
                     })
                     .on_window_event([&](const Window& w, WindowEvent e) {
                         record(w.label() + (e == WindowEvent::Focused     ? " focused"
                                             : e == WindowEvent::Unfocused ? " unfocused"
                                                                           : " destroyed"));
                         if (e == WindowEvent::Unfocused) shell.run_on_main([w] { w.close(); });
                         if (e == WindowEvent::Destroyed) shell.exit(0);
                     })
                     .build(shell);
    ASSERT_TRUE(popup);
    ASSERT_TRUE(shell.build_window(WindowBuilder("other").visible(false)));
    std::thread host_thread([&] {
        host->page_load("popup", PageLoad::Started);
        host->page_load("other", PageLoad::Started);  // no handler: nothing
        host->page_load("popup", PageLoad::Finished);
    });
    host_thread.join();
    ASSERT_TRUE(popup->show());
    ASSERT_TRUE(popup->set_focus());
    ASSERT_TRUE(shell.get_window("other")->show());
    ASSERT_TRUE(shell.get_window("other")->set_focus());
    app->run();
    EXPECT_EQ(seen, (std::vector<std::string>{"popup started", "popup finished", "popup focused", "popup unfocused",
                                              "popup destroyed"}));
}

TEST_F(Windows, WindowsBuiltFromAWorkerAreMadeOnTheMainThread) {
    build();
    std::expected<Window, std::string> built = std::unexpected(std::string("not built"));
    std::thread worker([&] {
        built = shell.build_window(WindowBuilder("settings").visible(false));
        shell.exit(0);
    });
    app->run();
    worker.join();
    ASSERT_TRUE(built) << built.error();
    pf::DWORD pid = 0;
    EXPECT_EQ(pf::GetWindowThreadProcessId(*built->hwnd(), &pid), pf::GetCurrentThreadId());
}

TEST_F(Windows, ManagedStateOneValuePerType) {
    struct HitState {
        int n = 0;
    };
    build();
    auto first = std::make_shared<HitState>();
    EXPECT_TRUE(shell.manage(first));
    EXPECT_FALSE(shell.manage(std::make_shared<HitState>()));
    EXPECT_EQ(shell.state<HitState>(), first);
    EXPECT_EQ(shell.state<int>(), nullptr);
}

TEST_F(Windows, TrayMenuChoicesArriveOnTheMainThreadByItemId) {
    build();
    const auto main = std::this_thread::get_id();
    std::vector<std::string> chosen;
    TrayIconSpec request;
    request.id = "main";
    request.tooltip = "Kelvane";
    request.menu = {{"settings", "Настройки…"}, {"reload", "Перезагрузить виджеты"}, {"quit", "Выход"}};
    request.on_menu = [&](const ShellHandle& s, const std::string& id) {
        EXPECT_EQ(std::this_thread::get_id(), main);
        chosen.push_back(id);
        if (id == "quit") s.exit(0);
    };
    ASSERT_TRUE(shell.create_tray(request));
    EXPECT_FALSE(shell.create_tray(request)) << "the id is taken";

    const auto screen = standin::describe_screen();
    ASSERT_EQ(screen["tray"].size(), 1u);
    const auto& icon = screen["tray"][0];
    EXPECT_EQ(icon["tip"], "Kelvane");
    ASSERT_EQ(icon["menu"].size(), 3u);
    EXPECT_EQ(icon["menu"][0]["text"], "Настройки…");
    const auto uid = icon["id"].get<pf::UINT>();
    std::thread clicker([&] {
        EXPECT_TRUE(standin::invoke_tray_item(uid, icon["menu"][1]["id"].get<pf::UINT>()));
        EXPECT_TRUE(standin::invoke_tray_item(uid, icon["menu"][2]["id"].get<pf::UINT>()));
    });
    app->run();
    clicker.join();
    EXPECT_EQ(chosen, (std::vector<std::string>{"reload", "quit"}));

    EXPECT_TRUE(shell.remove_tray("main"));
    EXPECT_TRUE(standin::describe_screen()["tray"].empty());
}

TEST_F(Windows, CleanUpBeforeExitHidesEveryWindowAndRemovesTheTray) {
    build();
    auto w = shell.build_window(WindowBuilder("bar-0"));
    ASSERT_TRUE(w);
    TrayIconSpec request;
    request.id = "main";
    ASSERT_TRUE(shell.create_tray(request));
    shell.cleanup_before_exit();
    EXPECT_FALSE(*w->is_visible());
    EXPECT_TRUE(standin::describe_screen()["tray"].empty());
}

}  // namespace
}  // namespace kelvane::shell::testing
