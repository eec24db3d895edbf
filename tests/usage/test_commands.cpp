#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <optional>

#include <nlohmann/json.hpp>

#include "command/command_table.hpp"
#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "support/pe_fixtures.hpp"
#include "support/standin_world.hpp"
#include "usage/claude_commands.hpp"

namespace kelvane::usage {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;
namespace standin = platform::standin;
using platform::DWORD;
using platform::HWND;
using testsupport::pe_fixture;

TEST(ClaudeCommands, AreRegisteredWithTheirModes) {
    command::CommandTable t;
    register_claude_commands(t);
    const std::pair<const char*, command::CommandMode> expected[] = {
        {"claude_info", command::CommandMode::Main},     {"claude_set_token", command::CommandMode::Main},
        {"claude_refresh", command::CommandMode::Main},  {"claude_running", command::CommandMode::Main},
        {"claude_apps", command::CommandMode::TaskPool},
    };
    ASSERT_EQ(t.size(), std::size(expected));
    for (const auto& [name, mode] : expected) {
        const auto* e = t.find(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->mode, mode) << name;
    }
}

TEST(ClaudeRunning, GivesTheNamesAsAskedInTheirOrder) {
    worldtest::StandinWorld world;
    const fs::path exe = world.sim() / "claude.exe";
    fs::copy_file("/bin/sleep", exe);
    auto pid = platform::start_process({{exe.string(), "30"}});
    ASSERT_TRUE(pid) << pid.error();
    const auto reply = claude_running({"Claude.EXE", "code.exe", "claude", "Claude.EXE", "EXPLORER.exe"});
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    platform::wait_for_process(*pid, 5000);
    EXPECT_EQ(reply, (std::vector<std::string>{"Claude.EXE", "Claude.EXE", "EXPLORER.exe"}));
}

class ClaudeApps : public ::testing::Test {
protected:
    HWND window(DWORD pid, const std::string& exe, const std::string& title, DWORD ex_style = 0, bool visible = true,
                HWND owner = {}) {
        return standin::add_foreign_window({.title = title,
                                            .rect = {0, 0, 200, 100},
                                            .pid = pid,
                                            .exe = exe,
                                            .ex_style = ex_style,
                                            .visible = visible,
                                            .owner = owner});
    }
    worldtest::StandinWorld world_;
};

TEST_F(ClaudeApps, OneEntryPerApplicationSortedByName) {
    auto described = pe_fixture("described.exe");
    auto none = pe_fixture("none.exe");
    const fs::path apps = world_.sim() / "apps";
    fs::create_directories(apps);
    // The described program: its file description names it. Without fixtures (no mingw
    // toolchain) a plain file stands in and shows under its stem.
    const fs::path tool = apps / "Tool.exe";
    if (described)
        fs::copy_file(*described, tool);
    else
        worldtest::write_text(tool, "MZ");
    const fs::path app = apps / "app.exe";
    if (none)
        fs::copy_file(*none, app);
    else
        worldtest::write_text(app, "MZ");

    const HWND browser = window(7001, "C:\\Program Files\\Browser\\Browser.exe", "Page one");
    window(7002, "C:\\Program Files\\Browser\\BROWSER.EXE", "Page two");
    window(7003, "C:\\Windows\\Explorer.EXE", "Documents");
    window(7004, "C:\\Tools\\toolwin.exe", "Palette", platform::WS_EX_TOOLWINDOW);
    window(7005, "C:\\Tools\\dialog.exe", "Save as", 0, true, browser);
    window(7006, "C:\\Tools\\hidden.exe", "Hidden", 0, false);
    window(7007, "C:\\Tools\\untitled.exe", "");
    window(platform::GetCurrentProcessId(), "C:\\Kelvane\\Kelvane.exe", "Settings");
    window(7008, "C:\\Tools\\.hidden", "Dotted");
    window(7009, tool.string(), "Tool window");
    window(7010, app.string(), "App window");
    standin::ForeignWindow locked;
    locked.title = "Protected";
    locked.rect = {0, 0, 10, 10};
    locked.pid = 7011;
    locked.exe = "C:\\Windows\\System32\\secure.exe";
    locked.protected_process = true;
    standin::add_foreign_window(locked);

    const auto got = window_apps_json(claude_apps());
    const std::string described_name = described ? "Описание 🚀 программы" : "Tool";
    nlohmann::ordered_json expected = nlohmann::ordered_json::array();
    auto entry = [&](std::string exe, std::string name, std::string path) {
        expected.push_back({{"exe", exe}, {"name", name}, {"path", path}});
    };
    entry(".hidden", ".hidden", "C:\\Tools\\.hidden");
    entry("app.exe", "app", app.string());
    // Windows are enumerated front to back: the later (frontmost) browser window names it.
    entry("browser.exe", "BROWSER", "C:\\Program Files\\Browser\\BROWSER.EXE");
    if (described) {
        entry("tool.exe", described_name, tool.string());
    } else {
        // "tool" sorts after "browser".
        entry("tool.exe", "Tool", tool.string());
    }
    EXPECT_EQ(got.dump(), expected.dump());
}

TEST_F(ClaudeApps, WindowFilterKeepsOneIdPerWindow) {
    const HWND owner = window(7101, "C:\\a\\a.exe", "A");
    window(7101, "C:\\a\\a.exe", "A again");
    window(7102, "C:\\b\\b.exe", "Owned", 0, true, owner);
    const auto pids = collect_app_window_pids();
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 7101u), 2);
    EXPECT_EQ(std::count(pids.begin(), pids.end(), 7102u), 0);
}

}  // namespace
}  // namespace kelvane::usage
