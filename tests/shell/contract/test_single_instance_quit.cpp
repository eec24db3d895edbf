// A later launch that reaches the running copy is told so, even when that copy ends the
// moment it takes the launch (as `--quit` makes it): on both backends, a real process each
// time, many times over.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "platform/process.hpp"
#include "shell/fatal.hpp"
#include "shell/single_instance.hpp"

namespace kelvane::shell {
namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The running copy: it holds the rule for the identifier in identifier.txt, says so in
// ready.txt, and ends with 0 as soon as a launch arrives; 3 when none came in a minute.
TEST(SingleInstanceChild, DISABLED_CopyThatQuitsOnAHandOver) {
    const fs::path here = fs::current_path();
    auto claim = claim_single_instance({read_text(here / "identifier.txt"), std::chrono::milliseconds(1000)},
                                       {{"running"}, ""}, [](SecondLaunch) { exit_process(0); });
    if (claim.outcome != ClaimOutcome::Primary || !claim.guard) exit_process(4);
    std::ofstream(here / "ready.txt") << "ready";
    std::this_thread::sleep_for(std::chrono::seconds(60));
    exit_process(3);
}

TEST(SingleInstanceQuit, EveryHandOverToACopyThatEndsAtOnceIsReportedTaken) {
    auto exe = platform::own_executable_path();
    ASSERT_TRUE(exe) << exe.error();
    const std::string id = "test.shell.quit." + std::to_string(platform::GetCurrentProcessId());
    const fs::path dir = fs::temp_directory_path() / id;
    constexpr int kRounds = 50;
    for (int round = 0; round < kRounds; ++round) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        std::ofstream(dir / "identifier.txt") << id;
        platform::StartProcess start;
        start.argv = {*exe, "--gtest_also_run_disabled_tests",
                      "--gtest_filter=SingleInstanceChild.DISABLED_CopyThatQuitsOnAHandOver"};
        start.working_dir = dir.string();
        auto pid = platform::start_process(start);
        ASSERT_TRUE(pid) << pid.error();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!fs::exists(dir / "ready.txt") && std::chrono::steady_clock::now() < give_up) {
            if (!platform::process_exists(*pid)) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_TRUE(fs::exists(dir / "ready.txt")) << "round " << round << ": the running copy did not start";

        auto launch = claim_single_instance({id, std::chrono::milliseconds(5000)}, {{"kelvane", "--quit"}, "/"}, {});
        EXPECT_EQ(launch.outcome, ClaimOutcome::HandedOver) << "round " << round << ": " << launch.error;
        const auto ended = platform::wait_for_process(*pid, 60000);
        ASSERT_EQ(ended.result, platform::WaitResult::Exited) << "round " << round;
        EXPECT_EQ(ended.exit_code, 0u) << "round " << round;
        if (::testing::Test::HasFailure()) break;
    }
    fs::remove_all(dir);
}

}  // namespace
}  // namespace kelvane::shell
