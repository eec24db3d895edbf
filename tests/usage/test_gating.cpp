#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "support/standin_world.hpp"
#include "usage/gating.hpp"

namespace kelvane::usage {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

struct IsoCase {
    const char* name;
    json value;
    std::int64_t expected;
};

class ParseIsoMs : public ::testing::TestWithParam<IsoCase> {};

TEST_P(ParseIsoMs, GivesMillisecondsSince1970) { EXPECT_EQ(parse_iso_ms(GetParam().value), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ParseIsoMs,
    ::testing::Values(IsoCase{"Utc", "2025-03-01T12:00:00Z", 1740830400000},
                      IsoCase{"FractionAndPlusOffset", "2025-03-01T12:00:00.250+02:00", 1740823200250},
                      IsoCase{"MinusOffsetAtPosition8", "2025-03-01T12:00:00-05:00", 1740848400000},
                      IsoCase{"FiveByteOffsetCountsAsUtc", "2025-03-01T12:00:00+0200", 1740830400000},
                      IsoCase{"DateOnlyIsMidnightUtc", "2025-03-01", 1740787200000},
                      IsoCase{"UnreadableDatePieceIsSkipped", "2025-xx-05T00:00:00Z", 1746057600000},
                      IsoCase{"Number", 5, 0}, IsoCase{"Null", nullptr, 0}, IsoCase{"Object", json::object(), 0},
                      IsoCase{"Array", json::array({"2025-03-01"}), 0},
                      // A date without its time text; the clock's pieces default one by one.
                      IsoCase{"HourOnly", "1970-01-01T05", 5 * 3600 * 1000},
                      IsoCase{"MonthOutOfRangeRollsOver", "2024-13-01", 1735689600000},  // 2025-01-01
                      IsoCase{"DayZeroIsTheDayBefore", "2025-03-00", 1740700800000},     // 2025-02-28
                      IsoCase{"FebruaryOfALeapYear", "2024-02-29T00:00:00Z", 1709164800000},
                      IsoCase{"EmptyText", "", 0}),
    [](const auto& info) { return std::string(info.param.name); });

// Cases whose exact value is not the point: they must not crash (the sanitizers watch) and
// give what the arithmetic gives.
TEST(ParseIsoMsEdges, OddTextsStayDefined) {
    // "12-05": no T, so the date is year 12, month 5 at midnight UTC.
    EXPECT_EQ(parse_iso_ms("12-05"), -61778073600000);
    // A "-" before byte 6 of the time text is part of the clock, not an offset.
    EXPECT_EQ(parse_iso_ms("1970-01-01T-1:00"), -3600000);
    // Far-out years and offsets give some number and never fail.
    (void)parse_iso_ms("99999999999999999-01-01");
    (void)parse_iso_ms(
        "9223372036854775807-9223372036854775807-9223372036854775807T"
        "9223372036854775807:9223372036854775807:1e308");
    EXPECT_EQ(parse_iso_ms("1970-01-01T00:00:00.5"), 500);
    EXPECT_EQ(parse_iso_ms("1970-01-01T00:00:nan"), 0);
}

struct GatingCase {
    const char* name;
    json options;
    std::optional<std::vector<std::string>> expected;
};

class GatingApps : public ::testing::TestWithParam<GatingCase> {};

TEST_P(GatingApps, ReadsShowAndApps) { EXPECT_EQ(gating_apps(GetParam().options), GetParam().expected); }

INSTANTIATE_TEST_SUITE_P(
    Cases, GatingApps,
    ::testing::Values(GatingCase{"LowerCasedStringsOnly",
                                 {{"show", "app"}, {"apps", {"Claude.EXE", 3}}},
                                 std::vector<std::string>{"claude.exe"}},
                      GatingCase{"UnicodeLowerCase",
                                 {{"show", "app"}, {"apps", {"ПРОГРАММА.EXE", "Ärger.exe"}}},
                                 std::vector<std::string>{"программа.exe", "ärger.exe"}},
                      GatingCase{"DuplicatesAndEmptyStay",
                                 {{"show", "app"}, {"apps", {"", "a.exe", "A.exe"}}},
                                 std::vector<std::string>{"", "a.exe", "a.exe"}},
                      GatingCase{"EmptyListIsNone", {{"show", "app"}, {"apps", json::array()}}, std::nullopt},
                      GatingCase{"OnlyNonStringsIsNone", {{"show", "app"}, {"apps", {1, nullptr}}}, std::nullopt},
                      GatingCase{"ShowIsCaseSensitive", {{"show", "App"}, {"apps", {"claude.exe"}}}, std::nullopt},
                      GatingCase{"ShowAlways", {{"show", "always"}, {"apps", {"claude.exe"}}}, std::nullopt},
                      GatingCase{"AppsNotAnArray", {{"show", "app"}, {"apps", "claude.exe"}}, std::nullopt},
                      GatingCase{"NotAnObject", json::array({"app"}), std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(PausedRule, NeedsAWholeNameThatRuns) {
    const ExeNames running = {"code.exe", "claude.exe"};
    EXPECT_FALSE(is_paused(std::nullopt, {}));
    EXPECT_FALSE(is_paused(std::vector<std::string>{"x.exe", "claude.exe"}, running));
    EXPECT_TRUE(is_paused(std::vector<std::string>{"code"}, running));
    EXPECT_TRUE(is_paused(std::vector<std::string>{""}, running));
    // A process list that could not be read pauses every gated widget.
    EXPECT_TRUE(is_paused(std::vector<std::string>{"claude.exe"}, {}));
}

TEST(UnicodeText, LowerAndTrim) {
    EXPECT_EQ(base::unicode_lower("Claude.EXE"), "claude.exe");
    EXPECT_EQ(base::unicode_lower("ПРИВЕТ Ωmega ǅ"), "привет ωmega ǆ");
    EXPECT_EQ(base::unicode_lower("\xC4\xB0"), "i\xCC\x87");  // U+0130 -> i + U+0307
    EXPECT_EQ(base::unicode_lower("𐐀"), "𐐨");                 // outside the BMP
    // U+3000 and U+00A0 at the ends go; the one inside stays (the literals are split so
    // that "en" is not read as more hex digits of the escape).
    EXPECT_EQ(base::unicode_trim("\xE3\x80\x80 tok\xC2\xA0"
                                 "en\t\n\xC2\xA0"),
              "tok\xC2\xA0"
              "en");
    EXPECT_EQ(base::unicode_trim(" \t "), "");
}

// A real program copied under the name claude.exe is on the process list while it runs.
TEST(RunningExeNames, SeesARenamedProgramWhileItRuns) {
    worldtest::StandinWorld world;
    const fs::path dir = world.sim() / "bin";
    fs::create_directories(dir);
    const fs::path exe = dir / "Claude.exe";
    fs::copy_file("/bin/sleep", exe);
    auto pid = platform::start_process({{exe.string(), "30"}});
    ASSERT_TRUE(pid.has_value()) << pid.error();
    // The name is lower-cased for the set.
    EXPECT_TRUE(running_exe_names().contains("claude.exe"));
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    ASSERT_EQ(platform::wait_for_process(*pid, 5000).result, platform::WaitResult::Exited);
    EXPECT_FALSE(running_exe_names().contains("claude.exe"));
}

TEST(RunningExeNames, ListsOtherProgramsOfTheDesktop) {
    worldtest::StandinWorld world;
    platform::standin::ForeignWindow w;
    w.title = "Editor";
    w.rect = {0, 0, 100, 100};
    w.pid = 0x7ffffff0;
    w.exe = "C:\\Program Files\\Editor\\Editor.EXE";
    platform::standin::add_foreign_window(w);
    const ExeNames names = running_exe_names();
    EXPECT_TRUE(names.contains("editor.exe"));
    EXPECT_TRUE(names.contains("explorer.exe"));
}

}  // namespace
}  // namespace kelvane::usage
