// The custom command runner over Win32 with Wine's own cmd.exe: the command line reaches cmd
// as written, exit codes come back signed, standard input is the null device, and the job
// ends what the command left behind.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "custom/custom_commands.hpp"
#include "custom/runner.hpp"

namespace kelvane::custom {
namespace {

using Clock = std::chrono::steady_clock;

// Command texts go through run_custom_command, which waits for the shell and returns its output,
// and through custom_exec, which reports only whether the start worked. Loops of the form "for /l
// %i in (1,0,2)" count with step 0 and never end by themselves, so those tests finish in time only
// if the runner ends the processes. One test changes the environment of the whole test process and
// puts it back before its checks.
TEST(CustomRunnerWin32, RunsCmdWithTheTextAsWritten) {
    struct Case {
        const char* command;
        std::string text;
        std::optional<std::string> error;
    };
    // White space is trimmed only at the ends of the whole output: in the second row the space
    // before "&" belongs to the first echo and stays in front of the line break. In the "boom" row
    // "echo." first writes a blank error line, which is skipped.
    const Case cases[] = {
        {"echo hi", "hi", std::nullopt},
        {R"(echo "a b" & echo c)", "\"a b\" \r\nc", std::nullopt},
        {"exit /b 2", "", "код выхода 2"},
        {"exit /b -1073741819", "", "код выхода -1073741819"},
        {"echo. 1>&2 & echo   boom   1>&2 & exit /b 1", "", "boom"},
        {"echo [1,2]", "[1,2]", std::nullopt},
        // Standard input is the null device: the prompt gets end of file at once.
        {"set /p x=? & echo done", "? done", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const CustomOutput out = run_custom_command("cmd", c.command);
        EXPECT_EQ(out.text, c.text);
        EXPECT_EQ(out.error, c.error);
    }
    EXPECT_TRUE(run_custom_command("cmd", "echo [1,2]").json);
}

TEST(CustomRunnerWin32, EndsTheWholeJobAtTheLimit) {
    RunLimits limits;
    // Two seconds keeps the test short; the fifteen allowed below leave room for a slow start and
    // for ending the processes.
    limits.limit = std::chrono::seconds(2);
    const auto start = Clock::now();
    const CustomOutput out = run_custom_command("cmd", "echo early & for /l %i in (1,0,2) do @rem", limits);
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.error, "дольше 2 с — остановлено");
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

TEST(CustomRunnerWin32, AProcessLeftHoldingThePipesIsEndedAfterTheShell) {
    const auto start = Clock::now();
    // "start /b" gives the endless loop a cmd of its own that holds the output open, while the
    // outer shell prints "hi" and exits. The run must return without waiting for that loop.
    const CustomOutput out = run_custom_command("cmd", R"(start /b cmd /c "for /l %i in (1,0,2) do @rem" & echo hi)");
    EXPECT_EQ(out.text, "hi");
    EXPECT_FALSE(out.error);
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(15));
}

TEST(CustomRunnerWin32, AShellInNoneOfTheSearchFoldersDoesNotStart) {
    // Copied into strings at once, because a pointer from getenv may no longer hold after the
    // variable is changed. An unset variable is kept as "", and _putenv_s with an empty value
    // removes it again.
    const std::string old_root = std::getenv("SystemRoot") ? std::getenv("SystemRoot") : "";
    const std::string old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    // Both variables are pointed at this folder, whose System32 exists but holds no shell.
    const auto empty = std::filesystem::temp_directory_path() / "kvc-no-shells";
    std::filesystem::create_directories(empty / "System32");
    ::_putenv_s("SystemRoot", empty.string().c_str());
    ::_putenv_s("PATH", empty.string().c_str());
    const CustomOutput out = run_custom_command("cmd", "echo hi");
    // Called while the variables are still changed. Both results are checked after the old values
    // are back, so a failed check cannot leave the later tests without their shells.
    const auto exec = custom_exec("powershell", "echo hi");
    ::_putenv_s("SystemRoot", old_root.c_str());
    ::_putenv_s("PATH", old_path.c_str());
    EXPECT_EQ(out.text, "");
    EXPECT_EQ(out.error, "не запустилось: program not found");
    ASSERT_FALSE(exec);
    EXPECT_EQ(exec.error(), "program not found");
}

TEST(CustomExecWin32, StartsAndAnswersAtOnce) {
    const auto start = Clock::now();
    EXPECT_TRUE(custom_exec("cmd", "exit /b 0"));
    // The bound is on starting the command, with plenty of room for a slow machine.
    EXPECT_LT(Clock::now() - start, std::chrono::seconds(5));
}

}  // namespace
}  // namespace kelvane::custom
