// The custom command runner on the stand-in, whose cmd and PowerShell run their texts
// through /bin/sh: what a run gives for what the command prints, how it ends, and how long
// it may take.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "custom/custom_world.hpp"
#include "custom/runner.hpp"

namespace kelvane::custom {
namespace {

using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The tests pass a shell name and a command text to run_custom_command and check the CustomOutput
// that comes back: trimmed text, parsed JSON when the text is one array or object, an error, and a
// time stamp. RunCase rows share one world and run one after another; the other tests cover the
// byte limit, missing shell programs, the time limit, processes left behind and runs in parallel.
// The world is made before the first run and outlives the last one. Where a run could wait too
// long, the wall clock is checked as well as the output.
struct RunCase {
    const char* name;
    const char* shell;
    std::string command;
    std::string text;
    std::optional<json> json_value;
    std::optional<std::string> error;
};

TEST(CustomRunner, CondensesWhatTheCommandPrintedAndHowItEnded) {
    customtest::CustomWorld world;
    const std::string cyrillic_300 = [] {
        std::string s;
        for (int i = 0; i < 300; ++i) s += "ж";
        return s;
    }();
    // "ж" takes two bytes in UTF-8, so these 400 bytes are 200 characters. The error line is
    // therefore cut by characters: 300 go in and 200 come out, with no half character at the end.
    const std::string cyrillic_200 = cyrillic_300.substr(0, 400);
    // An error belongs to a non-zero exit: "echo ok; echo noise >&2" ends with 0 and has none,
    // while "exit 3" gives "bad" and still keeps the text and its JSON. In the row "got::1" the
    // read meets end of input, leaves x empty and returns 1.
    const RunCase cases[] = {
        {"echo", "cmd", "echo hi", "hi", std::nullopt, std::nullopt},
        {"an array is kept", "powershell", "echo '[1,2]'", "[1,2]", json::array({1, 2}), std::nullopt},
        {"an object is kept", "powershell", "echo ' {\"a\": 1} '", "{\"a\": 1}", json{{"a", 1}}, std::nullopt},
        {"a number is not", "powershell", "echo 42", "42", std::nullopt, std::nullopt},
        {"a string is not", "powershell", "echo '\"x\"'", "\"x\"", std::nullopt, std::nullopt},
        {"true is not", "powershell", "echo true", "true", std::nullopt, std::nullopt},
        {"two values are not", "powershell", "echo '[1] [2]'", "[1] [2]", std::nullopt, std::nullopt},
        {"the first non-blank error line", "cmd", "printf '\\n\\n  boom  \\nlater\\n' >&2; exit 1", "", std::nullopt,
         "boom"},
        {"a long error line is cut", "cmd", "printf '" + cyrillic_300 + "\\n' >&2; exit 1", "", std::nullopt,
         cyrillic_200},
        {"a silent failure gives its code", "cmd", "exit 2", "", std::nullopt, "код выхода 2"},
        {"what a failure printed still counts", "cmd", "echo '{\"v\":1}'; echo bad >&2; exit 3", "{\"v\":1}",
         json{{"v", 1}}, "bad"},
        {"standard error after success is ignored", "cmd", "echo ok; echo noise >&2", "ok", std::nullopt, std::nullopt},
        {"input ends at once", "cmd", "read x; echo \"got:$x:$?\"", "got::1", std::nullopt, std::nullopt},
        {"CP866 is decoded", "cmd", "printf '\\217\\340\\250\\242\\245\\342'", "Привет", std::nullopt, std::nullopt},
        {"CMD is PowerShell", "CMD", "echo ps", "ps", std::nullopt, std::nullopt},
        {"white space is trimmed", "cmd", "printf '\\n\\t hi \\r\\n'", "hi", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read before the run, so that the stamp in the output has to lie between this reading and
        // the one taken after the run.
        const auto before = now_ms_since_epoch();
        const CustomOutput out = run_custom_command(c.shell, c.command);
        EXPECT_EQ(out.text, c.text);
        // Presence is compared first, because the values may be read only when both sides have
        // one; a mismatch has already failed here.
        EXPECT_EQ(out.json.has_value(), c.json_value.has_value());
        if (out.json && c.json_value) {
            EXPECT_EQ(*out.json, *c.json_value);
        }
        EXPECT_EQ(out.error, c.error);
        EXPECT_GE(out.at, before);
        EXPECT_LE(out.at, now_ms_since_epoch());
    }
}

TEST(CustomRunner, DecodesOnlyTheFirst8192BytesOfOutput) {
    customtest::CustomWorld world;
    // 10 000 bytes of a JSON array: cut, it no longer parses.
    const CustomOutput ascii =
        run_custom_command("cmd", "printf '['; head -c 9996 /dev/zero | tr '\\0' 1; printf '1]'");
    EXPECT_EQ(ascii.text.size(), 8192u);
    // The cut removes the closing bracket, which leaves an unclosed array. Cutting is no failure:
    // the last printf ends with 0, so there is no error either.
    EXPECT_FALSE(ascii.json);
    EXPECT_FALSE(ascii.error);
    // A two-byte character across the cut is dropped, not read in the OEM code page.
    const CustomOutput cut = run_custom_command("cmd", "head -c 8191 /dev/zero | tr '\\0' a; printf 'яяя'");
    // The first "я" takes bytes 8192 and 8193. The limit keeps its first byte, which is then
    // dropped, and 8191 letters remain.
    EXPECT_EQ(cut.text, std::string(8191, 'a'));
}

TEST(CustomRunner, WithoutTheShellsProgramsNothingStarts) {
    customtest::CustomWorld world(/*shells=*/false);
    for (const char* shell : {"cmd", "powershell"}) {
        SCOPED_TRACE(shell);
        const CustomOutput out = run_custom_command(shell, "echo hi");
        EXPECT_EQ(out.text, "");
        EXPECT_FALSE(out.json);
        EXPECT_EQ(out.error, "не запустилось: program not found");
        // The time is stamped even when no process was started.
        EXPECT_GT(out.at, 0);
    }
}

TEST(CustomRunner, ProcessesLeftHoldingThePipesAreEndedASecondAfterTheShell) {
    customtest::CustomWorld world;
    const auto start = Clock::now();
    // The background sleep keeps standard output open long after the shell is gone.
    const CustomOutput out = run_custom_command("cmd", "sleep 60 & echo $!; echo hi");
    const auto took = Clock::now() - start;
    // The output is the background process's id, a line break and "hi", as in "4711\nhi". The id
    // differs from run to run, so it is split off before comparing.
    const auto lines = out.text.substr(out.text.find('\n') + 1);
    EXPECT_EQ(lines, "hi");
    EXPECT_FALSE(out.error);
    // Ten seconds leaves room for a slow machine and is still far below the 60 of the sleep, so a
    // run that waited for the sleep cannot pass.
    EXPECT_LT(took, std::chrono::seconds(10)) << "a reader waited for the background process";
    const auto pid = static_cast<platform::DWORD>(std::stoul(out.text.substr(0, out.text.find('\n'))));
    // Polled rather than checked once, since the process may take a moment to disappear after the
    // run has returned.
    EXPECT_TRUE(customtest::eventually([&] { return !platform::process_exists(pid); }))
        << "the process the command left behind still runs";
}

TEST(CustomRunner, ACommandStillRunningAtTheLimitIsEndedWithWhatItStarted) {
    customtest::CustomWorld world;
    RunLimits limits;
    // The message gives whole seconds rounded down, so 1500 ms reads as 1. The command has one
    // sleep in the background and one in front; the one in front keeps the shell itself running
    // past the limit.
    limits.limit = std::chrono::milliseconds(1500);
    const CustomOutput out = run_custom_command("cmd", "echo early; sleep 30 & echo $!; sleep 30", limits);
    EXPECT_EQ(out.text, "") << "what it printed before is dropped";
    EXPECT_FALSE(out.json);
    EXPECT_EQ(out.error, "дольше 1 с — остановлено");
}

TEST(CustomRunner, TheRealLimitIsTwentySeconds) {
    customtest::CustomWorld world;
    const auto start = Clock::now();
    // No limits are passed, so the defaults apply. The sleep of 30 s outlasts them, and the upper
    // bound of 25 s below shows that the run did not wait for the command's own end.
    const CustomOutput out = run_custom_command("cmd", "echo early; sleep 30");
    const auto took = Clock::now() - start;
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.error, "дольше 20 с — остановлено");
    EXPECT_GE(took, std::chrono::seconds(20));
    EXPECT_LT(took, std::chrono::seconds(25));
}

TEST(CustomRunner, RunsOfOneCommandAtOnceDoNotShareTheirPipes) {
    customtest::CustomWorld world;
    // Each run must see only its own output; a pipe inherited by the other's shell would
    // hold its run until that shell ended.
    std::vector<std::thread> threads;
    // Sized before the threads start, so that every thread writes to an element of its own and the
    // vector never moves its storage.
    std::vector<CustomOutput> outs(6);
    for (std::size_t i = 0; i < outs.size(); ++i)
        threads.emplace_back([&, i] { outs[i] = run_custom_command("cmd", "echo " + std::to_string(i)); });
    // All threads are joined before the results are read: the writes are then complete, and no
    // joinable thread is left when the vector is destroyed.
    for (auto& t : threads) t.join();
    for (std::size_t i = 0; i < outs.size(); ++i) EXPECT_EQ(outs[i].text, std::to_string(i));
}

}  // namespace
}  // namespace kelvane::custom
