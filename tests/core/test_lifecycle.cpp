// Start-up switches, the fatal-error hook and second launches.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bar/app_bars.hpp"
#include "core/entry.hpp"
#include "core/lifecycle.hpp"
#include "desk/desk_state.hpp"
#include "desk/explorer_icons.hpp"
#include "shell/fatal.hpp"
#include "shell/handle.hpp"

namespace kelvane::core {
namespace {

using Args = std::vector<std::string>;

struct AfterCase {
    const char* name;
    Args args;
    std::optional<std::uint32_t> pid;
};
void PrintTo(const AfterCase& c, std::ostream* os) { *os << c.name; }

class AfterSwitch : public ::testing::TestWithParam<AfterCase> {};

TEST_P(AfterSwitch, ReadsTheFirstOccurrenceAsAnUnsigned32BitNumber) {
    const auto& c = GetParam();
    EXPECT_EQ(after_switch_pid(c.args), c.pid);
    std::vector<std::pair<std::uint32_t, int>> waits;
    wait_for_previous_copy(c.args, [&](std::uint32_t pid, int ms) { waits.emplace_back(pid, ms); });
    if (c.pid) {
        EXPECT_EQ(waits, (std::vector<std::pair<std::uint32_t, int>>{{*c.pid, 10000}}));
    } else {
        EXPECT_TRUE(waits.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Entry, AfterSwitch,
    ::testing::Values(AfterCase{"Plain", {"k", "--after", "1234"}, 1234u},
                      AfterCase{"Plus", {"k", "--after", "+42"}, 42u},
                      AfterCase{"Largest", {"k", "--after", "4294967295"}, 4294967295u},
                      AfterCase{"TooLarge", {"k", "--after", "4294967296"}, std::nullopt},
                      AfterCase{"Negative", {"k", "--after", "-5"}, std::nullopt},
                      AfterCase{"LonePlus", {"k", "--after", "+"}, std::nullopt},
                      AfterCase{"Letters", {"k", "--after", "12ab"}, std::nullopt},
                      AfterCase{"Empty", {"k", "--after", ""}, std::nullopt},
                      AfterCase{"Last", {"k", "--after"}, std::nullopt},
                      AfterCase{"FirstCounts", {"k", "--after", "10", "--after", "20"}, 10u},
                      AfterCase{"FirstInvalidCounts", {"k", "--after", "x", "--after", "20"}, std::nullopt},
                      AfterCase{"OtherCase", {"k", "--After", "7"}, std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Switches, MatchWholeArgumentsExactly) {
    const Args args{"C:\\Kelvane.exe", "--Restore-Icons", "--restore-icons=1", "--quitx"};
    EXPECT_FALSE(has_switch(args, "--restore-icons"));
    EXPECT_FALSE(has_switch(args, "--quit"));
    EXPECT_TRUE(has_switch({"--quit"}, "--quit"));
    // The program path counts as an argument.
    EXPECT_TRUE(has_switch({"--quit", "x"}, "--quit"));
}

// ---- fatal errors -----------------------------------------------------------------------

class PanicHook : public ::testing::Test {
protected:
    void SetUp() override {
        bar::detail::bar_reset_for_tests();
        desk::detail::reset_for_tests();
        // What the default report sees, with the desktop state at that moment.
        shell::set_fatal_hook([this](const shell::FatalInfo& info) {
            reported.push_back(info.message);
            bars_at_report = bar::snapshot_app_bars().size();
        });
        install_panic_hook();
        bar::AppBarEntry e;
        e.label = "bar-0";
        bar::add_app_bar(e);
    }
    void TearDown() override {
        shell::set_fatal_hook({});
        bar::detail::bar_reset_for_tests();
        desk::detail::reset_for_tests();
    }
    std::vector<std::string> reported;
    std::size_t bars_at_report = 99;
};

TEST_F(PanicHook, OnTheMainThreadRestoresTheDesktopBeforeTheReport) {
    shell::report_fatal({"boom", true});
    EXPECT_EQ(reported, std::vector<std::string>{"boom"});
    EXPECT_EQ(bars_at_report, 0u);
    EXPECT_TRUE(desk::explorer_icons_ending());
}

TEST_F(PanicHook, InAWorkerLeavesTheDesktopToTheRunningProgram) {
    desk::set_explorer_icons_hidden(true);
    testing::internal::CaptureStderr();
    shell::report_fatal({"thread stats_thread failed: bad sample", false});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(reported, std::vector<std::string>{"thread stats_thread failed: bad sample"});
    EXPECT_EQ(bars_at_report, 1u);
    EXPECT_TRUE(desk::explorer_icons_hidden());
    EXPECT_FALSE(desk::explorer_icons_ending());
    EXPECT_NE(err.find("[core] worker thread "), std::string::npos) << err;
}

// ---- second launch ----------------------------------------------------------------------

class RecordingCore : public shell::ShellCore {
public:
    void emit_all(std::string_view, const nlohmann::json&) override {}
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
    bool exit(int code) override {
        exits.push_back(code);
        return true;
    }
    std::expected<shell::Window, std::string> build_window(const shell::WindowOptions& o) override {
        built.push_back(o);
        return std::unexpected(std::string("no windows here"));
    }
    std::vector<int> exits;
    std::vector<shell::WindowOptions> built;
};

TEST(SecondInstance, QuitAnywhereAsksTheLoopToEndWithZero) {
    auto core = std::make_shared<RecordingCore>();
    on_second_instance(shell::ShellHandle(core), {{"C:\\Kelvane.exe", "--x", "--quit"}, "C:\\"});
    EXPECT_EQ(core->exits, std::vector<int>{0});
    EXPECT_TRUE(core->built.empty());
}

TEST(SecondInstance, OtherwiseBuildsTheSettingsWindow) {
    auto core = std::make_shared<RecordingCore>();
    testing::internal::CaptureStderr();
    on_second_instance(shell::ShellHandle(core), {{"C:\\Kelvane.exe", "--Quit"}, "C:\\"});
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_TRUE(core->exits.empty());
    ASSERT_EQ(core->built.size(), 1u);
    const auto& o = core->built[0];
    EXPECT_EQ(o.label, "settings");
    EXPECT_EQ(o.title, "Настройки Kelvane");
    EXPECT_DOUBLE_EQ(o.inner_size->width, 900);
    EXPECT_DOUBLE_EQ(o.inner_size->height, 620);
    EXPECT_DOUBLE_EQ(o.min_inner_size->width, 760);
    EXPECT_DOUBLE_EQ(o.min_inner_size->height, 480);
    EXPECT_TRUE(o.center);
    EXPECT_TRUE(o.resizable);
    EXPECT_FALSE(o.decorations);
    EXPECT_TRUE(o.transparent);
    EXPECT_FALSE(o.visible);
    EXPECT_EQ(o.browser_args.size(), 3u);
    EXPECT_EQ(err, "[settings] window: no windows here\n");
}

TEST(SecondInstance, ExitCodeTellsWhetherTheHandOverWorked) {
    shell::ClaimResult handed;
    handed.outcome = shell::ClaimOutcome::HandedOver;
    shell::ClaimResult failed;
    failed.outcome = shell::ClaimOutcome::HandOverFailed;
    EXPECT_EQ(second_launch_exit_code(handed), 0);
    EXPECT_NE(second_launch_exit_code(failed), 0);
}

}  // namespace
}  // namespace kelvane::core
