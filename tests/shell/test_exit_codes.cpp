// The exit code of a real process on each way the shell ends it.
#include <gtest/gtest.h>

#include "support.hpp"

namespace kelvane::shell::testing {
namespace {

struct ExitCase {
    const char* scenario;
    int exit_code;
    const char* events;  // what the run-event callback saw
    const char* fatal;   // what the fatal hook saw ("" for nothing)
};
inline void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.scenario; }

class ExitCodes : public ::testing::TestWithParam<ExitCase> {};

TEST_P(ExitCodes, ProcessEndsWithTheExpectedCode) {
    const ExitCase& c = GetParam();
    const auto dir = make_temp_dir(c.scenario);
    const auto code = run_child(c.scenario, dir);
    ASSERT_TRUE(code.has_value()) << "the child did not end";
    EXPECT_EQ(*code, c.exit_code);
    EXPECT_EQ(read_file(dir / "events.txt"), c.events);
    EXPECT_EQ(read_file(dir / "fatal.txt"), c.fatal);
    std::filesystem::remove_all(dir);
}

INSTANTIATE_TEST_SUITE_P(Shell, ExitCodes,
                         ::testing::Values(
                             // An exit request from a task: the loop ends, the exit event carries the code.
                             ExitCase{"ExitFromTask", 7, "ready\nexit 7\n", ""},
                             // A failed setup step is fatal on the main thread: 101, no run events at all.
                             ExitCase{"SetupFails", 101, "", "main: Failed to setup app: no monitor answered"},
                             // A main-thread job that throws: 101 without the exit event.
                             ExitCase{"MainJobThrows", 101, "ready\n", "main: main-thread job failed: bad job"},
                             // A task that throws ends only that task; the program exits normally afterwards.
                             ExitCase{"TaskThrows", 5, "ready\nexit 5\n", "worker: task of tasks failed: bad task"},
                             // A detached worker that throws ends alone; another worker goes on and ends the
                             // program normally.
                             ExitCase{"WorkerThrows", 6, "ready\nexit 6\n",
                                      "worker: thread doomed failed: bad worker"}),
                         [](const auto& info) { return std::string(info.param.scenario); });

}  // namespace
}  // namespace kelvane::shell::testing
