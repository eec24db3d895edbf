/*
 * Tests how the settings window is built, brought back, spared by a reload and handled when
 * building fails, and what the folder command starts. Apart from the last test, each runs on the
 * fixture, which builds a shell before the body. The window tests call a state function, drain the
 * message queue where window state must settle, then read the result from the native window
 * handle, the shell's window list or the host's page ids. The last test goes without the fixture
 * because it needs a shell that cannot build windows.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "state/settings_window.hpp"
#include "support.hpp"

#ifndef _WIN32

#include "platform/messages.hpp"
#include "platform/monitor.hpp"
#include "platform/process.hpp"
#include "platform/window.hpp"
#include "shell/support.hpp"
#include "state/settings_file.hpp"
#include "support/tool_window.hpp"

namespace kelvane::test {
namespace {

namespace pf = platform;
using ::testing::HasSubstr;

class SettingsWindow : public shell::testing::ShellTest {
protected:
    void SetUp() override {
        ShellTest::SetUp();
        build();
    }
    // Counts by label because get_window yields a single window and so could not reveal a
    // duplicate.
    std::size_t count(std::string_view label) {
        std::size_t n = 0;
        for (const auto& w : shell.windows()) n += w.label() == label;
        return n;
    }
    // Loops until no message is left, so messages posted by handlers along the way are dispatched
    // in the same call.
    static void pump() {
        while (pf::dispatch_one_message()) {}
    }
};

TEST_F(SettingsWindow, FirstOpenBuildsOneHiddenUndecoratedWindow) {
    state::settings_open(shell);
    pump();
    auto w = shell.get_window("settings");
    ASSERT_TRUE(w);
    const pf::HWND h = *w->hwnd();
    EXPECT_FALSE(pf::IsWindowVisible(h));  // the Settings view shows it once it has rendered
    EXPECT_EQ(pf::GetWindowTextW(h), "Настройки Kelvane");
    const auto style = static_cast<pf::DWORD>(pf::GetWindowLongPtrW(h, pf::GWL_STYLE));
    // WS_CAPTION combines two bits, border and dialog frame; comparing with zero requires both to
    // be absent.
    EXPECT_EQ(style & pf::WS_CAPTION, 0u);

    pf::RECT rc;
    ASSERT_TRUE(pf::GetWindowRect(h, rc));
    EXPECT_EQ(rc.width(), 900);
    EXPECT_EQ(rc.height(), 620);
    pf::MONITORINFOEXW mi;
    ASSERT_TRUE(pf::GetMonitorInfoW(pf::MonitorFromWindow(h, pf::MONITOR_DEFAULTTONEAREST), mi));
    // The work area leaves out the taskbar. The tolerance covers rounding: in a width of 1921, a
    // 900 wide window at left 510 has its centre at 960, not 960.5.
    EXPECT_NEAR((rc.left + rc.right) / 2.0, (mi.rcWork.left + mi.rcWork.right) / 2.0, 1.0);
    EXPECT_NEAR((rc.top + rc.bottom) / 2.0, (mi.rcWork.top + mi.rcWork.bottom) / 2.0, 1.0);

    // Resizable, but never below 760 x 480.
    testsupport::expect_least_size(h, 760, 480);
    testsupport::expect_app_view(*host, "settings");
}

TEST_F(SettingsWindow, LaterOpensBringTheWindowBackInsteadOfBuildingAnother) {
    state::open_settings_window(shell);
    auto w = shell.get_window("settings");
    ASSERT_TRUE(w);
    // This handle is kept for the checks after both later opens, so they also prove that the same
    // native window came back.
    const pf::HWND h = *w->hwnd();
    ASSERT_TRUE(w->show());
    ASSERT_TRUE(w->minimize());
    pump();
    ASSERT_TRUE(pf::IsIconic(h));

    state::open_settings_window(shell);
    pump();
    EXPECT_FALSE(pf::IsIconic(h));
    EXPECT_TRUE(pf::IsWindowVisible(h));
    EXPECT_EQ(pf::GetForegroundWindow(), h);
    EXPECT_EQ(count("settings"), 1u);

    // Hidden again (as after a close by the view's own button): shown, focused, still one.
    ASSERT_TRUE(w->hide());
    state::open_settings_window(shell);
    pump();
    EXPECT_TRUE(pf::IsWindowVisible(h));
    EXPECT_EQ(count("settings"), 1u);
}

TEST_F(SettingsWindow, ReloadSkipsOnlyTheSettingsWindow) {
    for (const char* label : {"bar-0", "desktop-0", "float-0", "popup", "netlog"})
        ASSERT_TRUE(shell.build_window(shell::WindowBuilder(label).visible(false)));
    state::open_settings_window(shell);
    std::map<std::string, std::uint64_t> before;
    // A reload gives a view a new page id, so comparing ids tells which pages were loaded again.
    for (const auto& label : host->view_labels()) before[label] = host->view(label)->page_id;
    // Five windows built above plus settings; a missing view would otherwise go unchecked in the
    // loop below.
    ASSERT_EQ(before.size(), 6u);

    state::settings_reload(shell);
    for (const auto& [label, page] : before) {
        if (label == "settings")
            EXPECT_EQ(host->view(label)->page_id, page) << label;
        else
            EXPECT_NE(host->view(label)->page_id, page) << label;
    }
}

TEST_F(SettingsWindow, FolderCommandStartsExplorerOnTheDataFolder) {
    TempDir root;
    EnvGuard appdata("APPDATA");
    appdata.set(base::path_to_utf8(root.path() / "Roaming Profile"));
    state::detail::reset_for_tests();
    // Earlier calls are dropped so that the count below covers settings_folder alone.
    shell::testing::standin::clear_recorded_calls();

    state::settings_folder();
    std::vector<std::vector<std::string>> calls;
    for (const auto& c : shell::testing::standin::recorded_calls())
        if (c.name == "ShellExecuteW") calls.push_back(c.args);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0][1], "explorer.exe");
    // One argument, quoted because the path holds a blank.
    const auto args = pf::split_command_line("explorer.exe " + calls[0][2]);
    // The program name is args[0] and the folder args[1]; unquoted, the path would break at its
    // blank and give more than two.
    ASSERT_EQ(args.size(), 2u);
    EXPECT_EQ(args[1], base::path_to_utf8(state::data_dir()));
    EXPECT_THAT(args[1], HasSubstr("Roaming Profile"));
    state::detail::reset_for_tests();
}

TEST(SettingsWindowBuild, AFailedBuildIsADiagnosticLineOnly) {
    auto core = std::make_shared<RecordingShell>();  // a shell that cannot make windows
    ::testing::internal::CaptureStderr();
    state::open_settings_window(shell::ShellHandle(core));
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, ::testing::StartsWith("[settings] window: "));
    // A single newline shows that the error text did not spill onto a second line.
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1);
}

}  // namespace
}  // namespace kelvane::test

#endif
