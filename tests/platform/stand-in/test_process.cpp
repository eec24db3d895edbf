// Processes on the stand-in, started and waited for for real.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/process_times.hpp"
#include "platform/shell_execute.hpp"
#include "platform/window.hpp"
#include "platform/stand-in/net_control.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

class Processes : public Sim {};

TEST_F(Processes, ExitCodeAndWorkingFolder) {
    auto pid = start_process({{"/bin/sh", "-c", "pwd > out.txt; exit 7"}, root_, false});
    ASSERT_TRUE(pid) << pid.error();
    auto w = wait_for_process(*pid, -1);
    EXPECT_EQ(w.result, WaitResult::Exited);
    EXPECT_EQ(w.exit_code, 7u);
    std::string dir;
    std::getline(std::ifstream(root_ + "/out.txt"), dir);
    EXPECT_EQ(dir, root_);
    EXPECT_FALSE(process_exists(*pid)) << "an ended child is gone, not a zombie";
    EXPECT_EQ(wait_for_process(*pid, 0).result, WaitResult::Exited) << "waiting again";
}

TEST_F(Processes, WaitTimesOutWhileTheProcessRuns) {
    auto pid = start_process({{"sleep", "60"}, "", false});
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_TRUE(process_exists(*pid));
    EXPECT_EQ(wait_for_process(*pid, 0).result, WaitResult::TimedOut);
    ::kill(static_cast<pid_t>(*pid), SIGTERM);
    auto w = wait_for_process(*pid, -1);
    EXPECT_EQ(w.result, WaitResult::Exited);
    EXPECT_EQ(w.exit_code, 128u + SIGTERM);
}

TEST_F(Processes, ProcessesThatAreNotOurChildren) {
    // Our parent runs beyond this wait.
    EXPECT_EQ(wait_for_process(static_cast<DWORD>(::getppid()), 0).result, WaitResult::TimedOut);
    EXPECT_EQ(wait_for_process(0x7FFFFFF0u, 0).result, WaitResult::Failed);
    EXPECT_FALSE(process_exists(0x7FFFFFF0u));
    EXPECT_TRUE(process_exists(GetCurrentProcessId()));
    auto bad = start_process({{"/no/such/program"}, "", false});
    EXPECT_FALSE(bad);
}

TEST_F(Processes, ImagePathsOfOwnAndForeignProcesses) {
    auto exe = own_executable_path();
    ASSERT_TRUE(exe);
    EXPECT_EQ(QueryFullProcessImageNameW(GetCurrentProcessId()), *exe);
    standin::ForeignWindow fw;
    fw.class_name = "Notepad";
    fw.pid = 3000;
    fw.exe = "C:\\Windows\\System32\\NOTEPAD.EXE";
    standin::add_foreign_window(fw);
    EXPECT_EQ(QueryFullProcessImageNameW(3000), "C:\\Windows\\System32\\NOTEPAD.EXE");
    fw.pid = 3004;
    fw.protected_process = true;
    standin::add_foreign_window(fw);
    EXPECT_EQ(QueryFullProcessImageNameW(3004), std::nullopt);
    EXPECT_TRUE(process_exists(3004));
}

TEST_F(Processes, ImagePathsAsTheLimitedQueryGivesThem) {
    standin::ForeignWindow w;
    w.class_name = "Chrome_WidgetWin_1";
    w.title = "page";
    w.rect = {0, 0, 800, 600};
    w.pid = 90001;
    w.exe = "C:\\Program Files\\Browser\\browser.exe";
    standin::add_foreign_window(w);
    EXPECT_EQ(process_image_path(90001), w.exe);

    // A protected process cannot be opened with the limited query right.
    w.pid = 90002;
    w.protected_process = true;
    standin::add_foreign_window(w);
    EXPECT_EQ(process_image_path(90002), std::nullopt);

    // The path must fit the query's 1024-unit buffer with its terminator; a character
    // outside the basic plane takes two units.
    w.protected_process = false;
    w.pid = 90003;
    w.exe = "C:\\" + std::string(1016, 'a') + "\\😀.exe";  // 3 + 1016 + 1 + 2 + 4 = 1026 units
    standin::add_foreign_window(w);
    EXPECT_EQ(process_image_path(90003), std::nullopt);
    w.pid = 90004;
    w.exe = "C:\\" + std::string(1013, 'a') + "\\😀.exe";  // 1023 units
    standin::add_foreign_window(w);
    EXPECT_EQ(process_image_path(90004), w.exe);
}

TEST_F(Processes, ImagePathOfARealProcessInAFolderOutsideTheBasicPlane) {
    const std::filesystem::path dir = std::filesystem::path(root_) / "папка 😀 𝄞";
    std::filesystem::create_directories(dir);
    const std::filesystem::path exe = dir / "sleeper";
    std::filesystem::copy_file("/bin/sleep", exe);
    const std::string path = base::path_to_utf8(exe);
    auto pid = start_process({{path, "30"}, "", false});
    ASSERT_TRUE(pid) << pid.error();
    EXPECT_EQ(process_image_path(*pid), path);
    ::kill(static_cast<pid_t>(*pid), SIGKILL);
    auto ended = wait_for_process(*pid, 10000);
    ASSERT_EQ(ended.result, WaitResult::Exited);
    // A process that has just ended yields nothing.
    EXPECT_EQ(process_image_path(*pid), std::nullopt);
}

// One reading of process times serves the name cache's key and the process table.
TEST_F(Processes, TimesOfForeignAndRealProcesses) {
    struct Case {
        DWORD pid;
        std::uint64_t created;
        bool protected_process;
        std::optional<std::uint64_t> creation;
    };
    const Case cases[] = {
        {0x7FFFFF01u, 133000000000000000ull, false, 133000000000000000ull},
        {0x7FFFFF02u, 133000000000000000ull, true, std::nullopt},  // cannot be opened
        {0x7FFFFF03u, 0, false, std::nullopt},                     // added without one
    };
    for (const Case& c : cases) {
        standin::add_foreign_process(c.pid, "C:\\Apps\\app.exe", c.created, c.protected_process);
        const auto times = GetProcessTimes(c.pid);
        EXPECT_EQ(times ? std::optional(times->creation) : std::nullopt, c.creation) << c.pid;
        if (times) {
            EXPECT_EQ(times->kernel + times->user, 0u) << c.pid;
        }
        EXPECT_EQ(process_creation_time(c.pid), c.creation) << c.pid;
    }
    standin::remove_foreign_process(0x7FFFFF01u);
    EXPECT_EQ(GetProcessTimes(0x7FFFFF01u), std::nullopt);

    const DWORD self = GetCurrentProcessId();
    const auto times = GetProcessTimes(self);
    const auto counters = read_process_counters(self);
    ASSERT_TRUE(times && counters);
    EXPECT_EQ(times->creation, counters->times.creation);
    EXPECT_EQ(process_creation_time(self), times->creation);
    EXPECT_GT(counters->working_set, 0u);
}

TEST_F(Processes, ShellExecuteIsRecordedAndStartsRealPrograms) {
    standin::clear_recorded_calls();
    EXPECT_GT(ShellExecuteW(HWND{}, "open", "https://example.com/", "", "", SW_SHOWNORMAL), 32);
    const std::string fifo = root_ + "/fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    EXPECT_GT(ShellExecuteW(HWND{}, "open", "/bin/sh", "-c \"echo started > fifo\"", root_, SW_HIDE), 32);
    // The program proves it ran by writing to the pipe; no clock involved.
    int fd = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    char buf[16] = {};
    EXPECT_GT(::read(fd, buf, sizeof buf - 1), 0);
    ::close(fd);
    EXPECT_EQ(std::string(buf), "started\n");

    auto calls = standin::recorded_calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].name, "ShellExecuteW");
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"open", "https://example.com/", "", "", "1"}));
    // Every process appends to the same log.
    std::ifstream log(root_ + "/calls.jsonl");
    std::string line;
    int lines = 0;
    while (std::getline(log, line)) ++lines;
    EXPECT_EQ(lines, 2);
}

}  // namespace
}  // namespace kelvane::platform::testing
