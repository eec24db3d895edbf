// One running copy per identifier: a later launch hands its arguments and working folder
// to the running copy and ends; when that copy cannot take them, the launch says so.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

#include "shell/single_instance.hpp"
#include "support.hpp"

namespace kelvane::shell::testing {
namespace {

const std::vector<std::string> kChildArgs = {"kelvane", "--flag", "Привет мир", ""};

class SingleInstance : public ShellTest {};

TEST_F(SingleInstance, ASecondProcessHandsItsArgumentsAndFolderToTheRunningOne) {
    const std::string id = unique_name("si");
    const auto dir = make_temp_dir("second");
    write_file(dir / "identifier.txt", id);

    const auto main = std::this_thread::get_id();
    std::vector<SecondLaunch> got;
    bool on_main = false;
    AppConfig c = base_config();
    c.info.identifier = id;
    c.on_second_instance = [&](const ShellHandle& s, const SecondLaunch& launch) {
        on_main = std::this_thread::get_id() == main;
        got.push_back(launch);
        s.exit(0);
    };
    build(std::move(c));
    EXPECT_EQ(app->single_instance_error(), "");

    auto pid = start_child("SecondLaunch", dir);
    ASSERT_TRUE(pid) << pid.error();
    std::optional<int> child_code;
    std::thread watcher([&] {
        child_code = wait_child(*pid);
        shell.exit(99);  // ends the loop even if the hand-over never arrived
    });
    EXPECT_EQ(app->run(), 0);
    watcher.join();

    EXPECT_EQ(child_code, 0);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_TRUE(on_main);
    EXPECT_EQ(got[0].args, kChildArgs);
    EXPECT_TRUE(std::filesystem::equivalent(std::filesystem::u8path(got[0].cwd), dir)) << got[0].cwd;
    std::filesystem::remove_all(dir);
}

TEST_F(SingleInstance, AHandOverThatTheRunningCopyDoesNotTakeIsReportedToTheLaunch) {
    const std::string id = unique_name("si-fail");
    const auto dir = make_temp_dir("second-fail");
    write_file(dir / "identifier.txt", id);
    write_file(dir / "failed_code.txt", "3");

    // A running copy whose listener is stuck: it never acknowledges the hand-over.
    std::mutex m;
    std::condition_variable cv;
    bool release = false;
    int arrived = 0;
    auto claim = claim_single_instance({id, std::chrono::milliseconds(1000)}, {{"first"}, "/"}, [&](SecondLaunch) {
        std::unique_lock lock(m);
        ++arrived;
        cv.wait(lock, [&] { return release; });
    });
    ASSERT_EQ(claim.outcome, ClaimOutcome::Primary);
    ASSERT_TRUE(claim.guard);

    EXPECT_EQ(run_child("SecondLaunch", dir), 3);
    {
        std::lock_guard lock(m);
        release = true;
        EXPECT_EQ(arrived, 1);
    }
    cv.notify_all();
    claim.guard.reset();

    // With the running copy gone, the next launch runs as the first copy.
    auto again = claim_single_instance({id, std::chrono::milliseconds(1000)}, {{"x"}, "/"}, {});
    EXPECT_EQ(again.outcome, ClaimOutcome::Primary);
    std::filesystem::remove_all(dir);
}

TEST(SingleInstanceInProcess, ALaterClaimInTheSameProcessIsHandedOver) {
    const std::string id = unique_name("si-local");
    std::promise<SecondLaunch> got;
    auto first = claim_single_instance({id, std::chrono::milliseconds(1000)}, {{"a"}, "/x"},
                                       [&](SecondLaunch l) { got.set_value(std::move(l)); });
    ASSERT_EQ(first.outcome, ClaimOutcome::Primary);
    auto second = claim_single_instance({id, std::chrono::milliseconds(1000)}, {{"b", "--quit"}, "/y"}, {});
    EXPECT_EQ(second.outcome, ClaimOutcome::HandedOver);
    EXPECT_FALSE(second.guard);
    auto launch = got.get_future().get();
    EXPECT_EQ(launch.args, (std::vector<std::string>{"b", "--quit"}));
    EXPECT_EQ(launch.cwd, "/y");
}

TEST(SecondLaunchMessage, OnlyWellFormedMessagesAreRead) {
    SecondLaunch in{{"prog", "ы", ""}, "C:\\Users\\Имя"};
    const std::string wire = encode_second_launch(in);
    const std::uint32_t len = static_cast<unsigned char>(wire[0]) | (static_cast<unsigned char>(wire[1]) << 8) |
                              (static_cast<unsigned char>(wire[2]) << 16) |
                              (static_cast<std::uint32_t>(static_cast<unsigned char>(wire[3])) << 24);
    ASSERT_EQ(len, wire.size() - 4);
    SecondLaunch out;
    ASSERT_TRUE(decode_second_launch(wire.substr(4), out));
    EXPECT_EQ(out.args, in.args);
    EXPECT_EQ(out.cwd, in.cwd);

    for (const char* bad : {"", "[]", R"({"args":["a"]})", R"({"args":"a","cwd":"/"})", R"({"args":[1],"cwd":"/"})",
                            R"({"args":[],"cwd":5})", "{\"args\":[],\"cwd\":\"/\""}) {
        SecondLaunch untouched{{"keep"}, "keep"};
        EXPECT_FALSE(decode_second_launch(bad, untouched)) << bad;
        EXPECT_EQ(untouched.cwd, "keep");
    }
}

}  // namespace
}  // namespace kelvane::shell::testing
