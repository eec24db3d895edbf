// A child's Windows command line on the stand-in: what the starter wrote is what the child's
// GetCommandLineW gives back, and the command processor runs its pause, del and rmdir.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "platform/process.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

namespace fs = std::filesystem;

// Run only as the child of the test below: writes its command line to the named file.
TEST(CommandLineChild, WritesItsCommandLine) {
    // The parent sets this variable just around its start_process call, so an ordinary run of the
    // whole program, where this test is also picked up, skips here instead of writing a file.
    const char* out = std::getenv("KELVANE_COMMAND_LINE_OUT");
    if (!out) GTEST_SKIP() << "runs only as the child of StartedCommandLines";
    std::ofstream(out, std::ios::binary) << GetCommandLineW().value_or("<none>");
}

class StartedCommandLines : public Sim {};

TEST_F(StartedCommandLines, TheChildSeesItsLineAsWritten) {
    auto exe = own_executable_path();
    ASSERT_TRUE(exe);
    const std::string filter = "--gtest_filter=CommandLineChild.*";
    struct Case {
        const char* name;
        StartProcess start;
        std::string line;
    };
    // Both cases pass the gtest filter, since the child is this same program and would otherwise
    // run every test, including the one that started it.
    StartProcess raw{{*exe}, "", false};
    raw.raw_arguments = filter + " /S _?=C:\\Program Files\\K v";
    const Case cases[] = {
        {"raw text after the quoted program, unquoted spaces kept", raw,
         "\"" + *exe + "\" " + filter + " /S _?=C:\\Program Files\\K v"},
        {"arguments quoted by the Windows rules", StartProcess{{*exe, filter, "a b", "q\"x"}, "", false},
         build_command_line({*exe, filter, "a b", "q\"x"})},
    };
    // Both cases reuse line.txt. That works because the child opens it with std::ofstream, which
    // truncates, and the parent reads it only after the child has ended with exit code 0.
    for (const auto& c : cases) {
        const fs::path out = fs::path(root_) / "line.txt";
        ::setenv("KELVANE_COMMAND_LINE_OUT", out.c_str(), 1);
        auto pid = start_process(c.start);
        ::unsetenv("KELVANE_COMMAND_LINE_OUT");
        ASSERT_TRUE(pid) << c.name;
        ASSERT_EQ(wait_for_process(*pid, 60000).exit_code, 0u) << c.name;
        std::ifstream in(out, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), c.line) << c.name;
    }
}

TEST_F(StartedCommandLines, CommandProcessorPausesThenDeletes) {
    const fs::path file = fs::path(root_) / "a b.exe";
    const fs::path dir = fs::path(root_) / "web view";
    std::ofstream(file) << "x";
    fs::create_directories(dir / "inner");
    // The raw text carries its own quotes because both paths hold a space: unquoted, "a b.exe"
    // would reach del as two names. A single & runs the next command whatever the previous one
    // returned, so the order is pause, del, rmdir.
    StartProcess cmd{{"cmd"}, "", true};
    cmd.raw_arguments =
        "/C ping -n 2 127.0.0.1 >nul & del /f /q \"" + file.string() + "\" & rmdir /s /q \"" + dir.string() + "\"";
    const auto began = std::chrono::steady_clock::now();
    auto pid = start_process(cmd);
    ASSERT_TRUE(pid) << pid.error();
    // This holds only while the child is still in its ping pause, so it has to come before the
    // wait.
    EXPECT_TRUE(fs::exists(file)) << "nothing is deleted before the pause";
    ASSERT_EQ(wait_for_process(*pid, 30000).result, WaitResult::Exited);
    // Two echo requests go out about one second apart, so the pause lasts roughly 1000 ms; the
    // bound of 900 leaves room for timer rounding. The clock was read before the start, so
    // start-up time can only add to the measured span.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(900));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_TRUE(fs::exists(root_)) << "the switches are not paths";
}

}  // namespace
}  // namespace kelvane::platform::testing
