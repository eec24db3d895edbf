// One running copy per identifier: a later launch hands its arguments and working folder
// to the running copy and ends; when that copy cannot take them, the launch says so.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <future>
#include <thread>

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

    // A copy that holds the rule and reads every launch, but never answers one.
    const InstanceNames names = single_instance_names(id);
    std::filesystem::create_directories(std::filesystem::path(names.lock).parent_path());
    const int lock = ::open(names.lock.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    ASSERT_EQ(::flock(lock, LOCK_EX | LOCK_NB), 0);
    ::unlink(names.channel.c_str());
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, names.channel.c_str(), sizeof addr.sun_path - 1);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    ASSERT_EQ(::listen(listener, 4), 0);
    std::atomic<int> read_bytes{0};
    std::thread silent([&] {
        const int conn = ::accept(listener, nullptr, nullptr);
        if (conn < 0) return;
        // The whole message (its length first), then the connection closes unanswered.
        unsigned char head[4];
        if (::recv(conn, head, 4, MSG_WAITALL) == 4) {
            read_bytes = 4;
            std::string body(head[0] | (head[1] << 8) | (head[2] << 16), '\0');
            read_bytes += static_cast<int>(::recv(conn, body.data(), body.size(), MSG_WAITALL));
        }
        ::close(conn);
    });

    EXPECT_EQ(run_child("SecondLaunch", dir), 3);
    silent.join();
    EXPECT_GT(read_bytes.load(), 4);
    ::close(listener);
    ::unlink(names.channel.c_str());
    ::close(lock);

    // With the rule free again, the next launch runs as the first copy.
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
