// The tray and the picture of the screen that the virtual screen draws.
#include <gtest/gtest.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "platform/tray.hpp"
#include "platform/window.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

class Tray : public Sim {};

NotifyIcon main_icon(std::vector<UINT>* chosen) {
    NotifyIcon icon;
    icon.id = 1;
    icon.tip = "Kelvane";
    icon.image = RgbaImage{2, 2, std::vector<std::uint8_t>(16, 255)};
    icon.menu = {{10, "Настройки…"}, {11, "Перезагрузить виджеты"}, {12, "Выход", false}};
    icon.on_menu = [chosen](UINT id) { chosen->push_back(id); };
    return icon;
}

TEST_F(Tray, MenuChoicesRunOnTheAddingThreadsLoop) {
    std::vector<UINT> chosen;
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, main_icon(&chosen)));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, main_icon(&chosen))) << "the id is taken";
    bool ok = false;
    std::thread([&] { ok = standin::invoke_tray_item(1, 11); }).join();
    EXPECT_TRUE(ok);
    EXPECT_TRUE(chosen.empty());
    pump();
    EXPECT_EQ(chosen, (std::vector<UINT>{11}));
    EXPECT_FALSE(standin::invoke_tray_item(1, 12)) << "disabled";
    EXPECT_FALSE(standin::invoke_tray_item(1, 99));
    EXPECT_FALSE(standin::invoke_tray_item(2, 10));

    NotifyIcon changed = main_icon(nullptr);
    changed.tip = "Kelvane 2";
    changed.on_menu = nullptr;  // keeps the handler
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, changed));
    EXPECT_TRUE(standin::invoke_tray_item(1, 10));
    pump();
    EXPECT_EQ(chosen, (std::vector<UINT>{11, 10}));
    EXPECT_EQ(standin::describe_screen()["tray"][0]["tip"], "Kelvane 2");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_DELETE, changed));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, changed));
}

TEST_F(Tray, IconsSurviveAnExplorerRestart) {
    std::vector<UINT> chosen;
    Shell_NotifyIconW(NIM_ADD, main_icon(&chosen));
    standin::restart_explorer();
    EXPECT_EQ(standin::describe_screen()["tray"].size(), 1u);
}

class Screen : public Sim {};

TEST_F(Screen, DescribesMonitorsWindowsInZOrderTrayAndPointer) {
    Recorder bar;
    bar.create(RECT{10, 6, 1910, 46}, WS_EX_LAYERED | WS_EX_TOOLWINDOW | WS_EX_NOACTIVATE);
    SetWindowPos(bar.hwnd, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    SetLayeredWindowAttributes(bar.hwnd, 0, 255, LWA_ALPHA);
    SetWindowRgn(bar.hwnd, std::vector<RegionPart>{{RECT{0, 0, 100, 40}, 12, 12}}, true);
    std::vector<UINT> chosen;
    Shell_NotifyIconW(NIM_ADD, main_icon(&chosen));
    standin::move_pointer(POINT{300, 200});

    const auto s = standin::describe_screen();
    ASSERT_EQ(s["monitors"].size(), 1u);
    EXPECT_EQ(s["monitors"][0]["work"], (nlohmann::json{0, 0, 1920, 1032}));
    const auto& front = s["windows"][0];
    EXPECT_EQ(front["handle"], bar.hwnd.value);
    EXPECT_EQ(front["topmost"], true);
    EXPECT_EQ(front["own"], true);
    EXPECT_EQ(front["layered_alpha"], 255);
    EXPECT_EQ(front["region"][0]["ellipse_width"], 12);
    EXPECT_EQ(s["windows"].back()["class"], "Progman");
    EXPECT_EQ(s["tray"][0]["menu"].size(), 3u);
    EXPECT_EQ(s["tray"][0]["menu"][0]["text"], "Настройки…");
    EXPECT_EQ(s["pointer"], (nlohmann::json{{"x", 300}, {"y", 200}}));
}

TEST_F(Screen, ChangesCountAndCallBackOutsideTheLock) {
    std::atomic<int> calls{0};
    // The callback reads the model again, which would deadlock under the lock.
    standin::set_change_callback([&] {
        (void)standin::describe_screen();
        ++calls;
    });
    const auto before = standin::change_counter();
    standin::move_pointer(POINT{1, 1});
    EXPECT_GT(standin::change_counter(), before);
    EXPECT_EQ(calls, 1);
    standin::move_pointer(POINT{1, 1});  // no change
    EXPECT_EQ(calls, 1);
    standin::set_change_callback(nullptr);
}

}  // namespace
}  // namespace kelvane::platform::testing
