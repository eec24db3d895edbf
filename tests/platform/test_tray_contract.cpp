// Notification-area icons on either backend: an icon is added once, changed, and removed
// once; its menu's items reach the handler given when it was added.
#include <gtest/gtest.h>

#include <vector>

#include "contract.hpp"
#include "platform/messages.hpp"
#include "platform/tray.hpp"

#ifndef _WIN32
#include <nlohmann/json.hpp>

#include "platform/stand-in/control.hpp"
#endif

namespace kelvane::platform {
namespace {

RgbaImage square(std::uint8_t red) {
    RgbaImage img;
    img.width = img.height = 16;
    img.rgba.resize(16 * 16 * 4);
    for (std::size_t i = 0; i < img.rgba.size(); i += 4) {
        img.rgba[i] = red;
        img.rgba[i + 3] = 255;
    }
    return img;
}

class TrayContract : public contract::Contract {
protected:
    void TearDown() override {
        NotifyIcon gone;
        gone.id = kId;
        (void)Shell_NotifyIconW(NIM_DELETE, gone);
        Contract::TearDown();
    }
    static constexpr UINT kId = 0x4B;
};

TEST_F(TrayContract, AnIconIsAddedOnceChangedAndRemovedOnce) {
    std::vector<UINT> chosen;
    NotifyIcon icon;
    icon.id = kId;
    icon.tip = "Kelvane — панель";
    icon.image = square(200);
    icon.menu = {{1, "Настройки"}, {2, "Выход"}};
    icon.on_menu = [&](UINT item) { chosen.push_back(item); };
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, icon));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_ADD, icon)) << "the id is taken";

    // A change without a handler keeps the first one.
    NotifyIcon changed;
    changed.id = kId;
    changed.tip = "Kelvane: обновление";
    changed.image = square(20);
    changed.menu = {{3, "Обновить"}, {2, "Выход"}, {4, "Недоступно", false}};
    ASSERT_TRUE(Shell_NotifyIconW(NIM_MODIFY, changed));
    // An icon without an image stays an icon.
    changed.image = {};
    EXPECT_TRUE(Shell_NotifyIconW(NIM_MODIFY, changed));

#ifndef _WIN32
    // The menu as it shows now, and a choice reaching the handler on this thread's loop.
    const auto tray = platform::standin::describe_screen()["tray"];
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0]["tip"], "Kelvane: обновление");
    ASSERT_EQ(tray[0]["menu"].size(), 3u);
    EXPECT_EQ(tray[0]["menu"][0]["text"], "Обновить");
    EXPECT_EQ(tray[0]["menu"][2]["enabled"], false);
    EXPECT_TRUE(platform::standin::invoke_tray_item(kId, 3));
    EXPECT_TRUE(contract::wait_until([&] {
        while (dispatch_one_message()) {}
        return !chosen.empty();
    }));
    EXPECT_EQ(chosen, std::vector<UINT>{3});
#endif

    NotifyIcon gone;
    gone.id = kId;
    EXPECT_TRUE(Shell_NotifyIconW(NIM_DELETE, gone));
    EXPECT_FALSE(Shell_NotifyIconW(NIM_DELETE, gone)) << "removed already";
    EXPECT_FALSE(Shell_NotifyIconW(NIM_MODIFY, changed)) << "no icon to change";
    EXPECT_FALSE(Shell_NotifyIconW(0x7, gone)) << "no such message";
}

}  // namespace
}  // namespace kelvane::platform
