// The tray icon and its three items, on a stand-in desktop in this process.
#ifndef _WIN32  // the stand-in desktop exists only where it is the backend

#include <gtest/gtest.h>

#include <algorithm>

#include "bar/app_bars.hpp"
#include "core/tray.hpp"
#include "desk/explorer_icons.hpp"
#include "platform/folder_view.hpp"
#include "test_setup_support.hpp"

namespace kelvane::coretest {
namespace {

namespace pf = kelvane::platform;
using worldtest::Monitor;
using worldtest::StandinWorld;

TEST(Tray, OneIconWithThreeItemsInOrder) {
    StandinWorld world;
    json tray;
    run_setup(std::make_shared<RecordingHost>(),
              [&](const shell::ShellHandle&) { tray = worldtest::standin::describe_screen()["tray"]; });
    ASSERT_EQ(tray.size(), 1u);
    EXPECT_EQ(tray[0]["tip"], "Kelvane");
    std::vector<std::string> texts;
    for (const auto& item : tray[0]["menu"]) texts.push_back(item["text"]);
    EXPECT_EQ(texts, (std::vector<std::string>{"Настройки…", "Перезагрузить виджеты", "Выход"}));
}

TEST(Tray, ReloadReloadsEveryWebView) {
    StandinWorld world({Monitor{}, Monitor{1920, 0, 1920, 1080, 1.0, "none"}});
    auto host = std::make_shared<RecordingHost>();
    run_setup(host, [](const shell::ShellHandle& app) {
        core::on_tray_menu(app, "reload");
        core::on_tray_menu(app, "unknown");
    });
    auto got = host->reloads();
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::string>{"bar-0", "bar-1", "desktop-0", "desktop-1", "popup"}));
}

TEST(Tray, QuitRestoresIconsRemovesBarsAndEndsWithZero) {
    StandinWorld world({Monitor{}, Monitor{1920, 0, 1920, 1080, 1.0, "none"}});
    world.write_settings({{"bar_mode", {{"0,0", "pinned"}}}, {"autostart", false}});
    std::size_t registered = 0;
    const auto run = run_setup(
        std::make_shared<RecordingHost>(),
        [&](const shell::ShellHandle& app) {
            // As after the desktop pages said they were ready.
            auto view = pf::open_desktop_folder_view();
            ASSERT_TRUE(view.has_value());
            (*view)->SetCurrentFolderFlags(pf::FWF_NOICONS, pf::FWF_NOICONS);
            desk::set_explorer_icons_hidden(true);
            registered = worldtest::standin::describe_screen()["appbars"].size();
            core::on_tray_menu(app, "quit");
            // Restored before the loop winds down, not only by the exit event.
            EXPECT_FALSE(desk::explorer_icons_hidden());
            EXPECT_TRUE(worldtest::standin::describe_screen()["appbars"].empty());
        },
        false);
    EXPECT_EQ(registered, 2u);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.events, (std::vector<shell::RunEventKind>{shell::RunEventKind::Ready, shell::RunEventKind::Exit}));
    auto view = pf::open_desktop_folder_view();
    ASSERT_TRUE(view.has_value());
    EXPECT_FALSE((*view)->GetCurrentFolderFlags().value_or(0) & pf::FWF_NOICONS);
}

}  // namespace
}  // namespace kelvane::coretest

#endif
