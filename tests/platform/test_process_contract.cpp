// Processes on either backend: start and wait, time-outs, a job ended with the grandchild
// it started, the process list and times, and what many starts leave behind. The children
// are contract_child (child/contract_child.cpp), beside this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "contract.hpp"
#include "platform/machine.hpp"
#include "platform/process.hpp"
#include "platform/process_snapshot.hpp"
#include "platform/process_times.hpp"

namespace kelvane::platform {
namespace {

// ---- the cases ---------------------------------------------------------------------------

class ProcessContract : public contract::Contract {
protected:
    void SetUp() override {
        Contract::SetUp();
        auto exe = own_executable_path();
        ASSERT_TRUE(exe) << exe.error();
        const auto slash = exe->find_last_of("\\/");
        exe_ = exe->substr(0, slash + 1) + "contract_child" + (exe->ends_with(".exe") ? ".exe" : "");
        ASSERT_TRUE(std::filesystem::exists(base::path_from_utf8(exe_))) << exe_;
    }
    StartProcess ending_with(int code) const { return {{exe_, "exit", std::to_string(code)}, "", true}; }
    ChildStart child(std::vector<std::string> args, bool job = false) const {
        ChildStart start;
        start.application = exe_;
        start.argv = {exe_};
        start.argv.insert(start.argv.end(), args.begin(), args.end());
        start.creation_flags = CREATE_NO_WINDOW;
        start.job = job;
        return start;
    }
    std::string exe_;
};

TEST_F(ProcessContract, AStartedChildIsWaitedForWithItsExitCode) {
    auto pid = start_process(ending_with(7));
    ASSERT_TRUE(pid) << pid.error();
    const auto done = wait_for_process(*pid, 60000);
    EXPECT_EQ(done.result, WaitResult::Exited);
    EXPECT_EQ(done.exit_code, 7u);
    EXPECT_FALSE(process_exists(*pid));
    // A child already waited for still answers with its exit code, at once.
    const auto again = wait_for_process(*pid, 0);
    EXPECT_EQ(again.result, WaitResult::Exited);
    EXPECT_EQ(again.exit_code, 7u);
}

TEST_F(ProcessContract, AChildNeverWaitedForStillGivesItsExitCodeAfterLaterStarts) {
    auto first = start_process(ending_with(5));
    ASSERT_TRUE(first) << first.error();
    ASSERT_TRUE(contract::wait_until([&] { return !process_exists(*first); }, std::chrono::seconds(60)));
    // Later starts put the ended child's handle away; its exit code stays.
    auto second = start_process(ending_with(6));
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(wait_for_process(*second, 60000).exit_code, 6u);
    const auto done = wait_for_process(*first, 0);
    EXPECT_EQ(done.result, WaitResult::Exited);
    EXPECT_EQ(done.exit_code, 5u);
}

TEST_F(ProcessContract, WaitsTimeOutAndAChildIsEndedWithAnExitCode) {
    auto started = start_child(child({"stay"}));
    ASSERT_TRUE(started) << started.error();
    auto& c = **started;
    auto now = c.wait(0);
    ASSERT_TRUE(now) << now.error();
    EXPECT_EQ(*now, std::nullopt) << "it runs";
    EXPECT_EQ(wait_for_process(c.pid(), 0).result, WaitResult::TimedOut);
    EXPECT_TRUE(process_exists(c.pid()));
    EXPECT_TRUE(c.terminate(9));
    auto ended = c.wait(60000);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(*ended, 9u);
    EXPECT_FALSE(process_exists(c.pid()));
}

TEST_F(ProcessContract, StartErrorsNameTheFailure) {
    auto missing = start_process({{path("no such program.exe")}, "", true});
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().empty());
    EXPECT_FALSE(start_process({{}, "", true}));
    ChildStart none = child({"stay"});
    none.application = path("missing.exe");
    none.argv[0] = none.application;
    auto child_missing = start_child(none);
    ASSERT_FALSE(child_missing);
    EXPECT_NE(child_missing.error().find("(os error "), std::string::npos) << child_missing.error();
}

TEST_F(ProcessContract, NoProcessIsNoWaitAndNoTimes) {
    // Pid 0 is never a process of ours; a pid far above any the systems give names none.
    for (DWORD pid : {DWORD{0}, DWORD{0x7FFFFFF0}}) {
        EXPECT_EQ(wait_for_process(pid, 0).result, WaitResult::Failed) << pid;
        EXPECT_FALSE(process_exists(pid)) << pid;
        EXPECT_EQ(GetProcessTimes(pid), std::nullopt) << pid;
        EXPECT_EQ(process_image_path(pid), std::nullopt) << pid;
    }
}

TEST_F(ProcessContract, EndingAJobEndsTheGrandchildItStarted) {
    const std::string out = path("grandchild.pid");
    auto started = start_child(child({"grandchild", out}, true));
    ASSERT_TRUE(started) << started.error();
    auto& c = **started;
    DWORD grandchild = 0;
    ASSERT_TRUE(contract::wait_until(
        [&] {
            std::ifstream in(base::path_from_utf8(out));
            return static_cast<bool>(in >> grandchild);
        },
        std::chrono::seconds(60)))
        << "the child never started its own";
    ASSERT_NE(grandchild, 0u);
    EXPECT_TRUE(process_exists(grandchild));
    EXPECT_TRUE(c.terminate_tree(1));
    auto ended = c.wait(60000);
    ASSERT_TRUE(ended) << ended.error();
    EXPECT_EQ(*ended, 1u);
    EXPECT_TRUE(contract::wait_until([&] { return !process_exists(grandchild); }, std::chrono::seconds(30)))
        << "the grandchild outlived its job";
}

TEST_F(ProcessContract, TheProcessListAndTimesKnowARunningChild) {
    const auto before = GetProcessTimes(GetCurrentProcessId());
    ASSERT_TRUE(before);
    auto started = start_child(child({"stay"}));
    ASSERT_TRUE(started) << started.error();
    auto& c = **started;
    const std::string file = exe_.substr(exe_.find_last_of("\\/") + 1);
    auto listed = [&] {
        auto snapshot = process_snapshot();
        return snapshot && std::any_of(snapshot->begin(), snapshot->end(), [&](const ProcessEntry32& e) {
                   return e.th32ProcessID == c.pid() && e.szExeFile == file;
               });
    };
    EXPECT_TRUE(listed()) << file;
    const auto times = GetProcessTimes(c.pid());
    ASSERT_TRUE(times);
    // FILETIME counts from 1601: a child started now was made after this program.
    EXPECT_GE(times->creation, before->creation);
    EXPECT_GT(times->creation, 130000000000000000ull) << "after 2012";
    EXPECT_EQ(process_image_path(c.pid()), exe_);
    const auto counters = read_process_counters(GetCurrentProcessId());
    ASSERT_TRUE(counters);
    EXPECT_GT(counters->working_set, 0u);
    ASSERT_TRUE(c.terminate_tree(2));
    ASSERT_TRUE(c.wait(60000));
    EXPECT_TRUE(contract::wait_until([&] { return !listed(); }));
}

// Every start and every end gives back what it took: a program that starts a child every
// few seconds runs for months.
TEST_F(ProcessContract, AThousandStartsAndEndsLeaveTheHandleCountFlat) {
    auto cycle = [&](int i) -> bool {
        const DWORD code = static_cast<DWORD>(i % 100);
        if (i % 2 == 0) {
            auto pid = start_process(ending_with(i % 100));
            if (!pid) {
                ADD_FAILURE() << pid.error();
                return false;
            }
            const auto done = wait_for_process(*pid, 60000);
            EXPECT_EQ(done.exit_code, code) << i;
            return done.exit_code == code;
        }
        ChildStart start = child({"exit", std::to_string(i % 100)}, i % 4 == 1);
        start.output = i % 8 == 1 ? ChildOutput::Pipes : ChildOutput::Null;
        auto started = start_child(start);
        if (!started) {
            ADD_FAILURE() << started.error();
            return false;
        }
        auto done = (*started)->wait(60000);
        const bool ok = done && *done && **done == code;
        EXPECT_TRUE(ok) << i;
        return ok;
    };
    // The first starts open what a process opens once (libraries, the loader's own).
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(cycle(i));
    const long before = contract::open_handle_count();
    ASSERT_GT(before, 0);
    // Four at a time, as a busy program does. A start under Wine takes a quarter of a
    // second of the machine, so there a hundred starts show a handle kept per start.
    const int kStarts = contract::under_wine() ? 100 : 1000;
    constexpr int kThreads = 4;
    std::vector<std::thread> threads;
    std::atomic<int> failed{0};
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            for (int i = t; i < kStarts; i += kThreads)
                if (!cycle(i)) {
                    ++failed;
                    return;
                }
        });
    for (auto& t : threads) t.join();
    ASSERT_EQ(failed, 0);
    const long after = contract::open_handle_count();
    // A few for threads or caches the system keeps; one per start would be a thousand.
    EXPECT_LT(after - before, 25) << before << " before, " << after << " after";
}

// A reader that polled the process list and went to rest keeps nothing of it open: a page
// that asked for the list once must not leave a file per process open for good.
TEST_F(ProcessContract, SnapshotsLeaveNothingOpenOnceTheirReuseEnds) {
    auto pass = [] {
        auto snapshot = CreateToolhelp32Snapshot();
        ASSERT_TRUE(snapshot);
        ASSERT_FALSE(snapshot->empty());
        for (const auto& e : *snapshot) (void)read_process_counters(e.th32ProcessID);
    };
    // The system's own handles come and go under Wine; one per process would be dozens.
    const long slack = contract::under_wine() ? 3 : 0;
    const long before = contract::open_handle_count();
    ASSERT_GT(before, 0);
    pass();
    EXPECT_LE(contract::open_handle_count(), before + slack) << "a snapshot outside a reuse kept files open";
    {
        SnapshotReuse outer;
        pass();
        {
            SnapshotReuse inner;
            pass();
        }
        pass();
    }
    EXPECT_LE(contract::open_handle_count(), before + slack) << "the end of the reuse left files open";
}

}  // namespace
}  // namespace kelvane::platform
