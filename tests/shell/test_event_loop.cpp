// The main loop: jobs in order on the loop thread, waited jobs, timers on an injected
// clock, window messages, and what happens around the end.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "shell/event_loop.hpp"
#include "support.hpp"

namespace kelvane::shell::testing {
namespace {

namespace pf = kelvane::platform;
using namespace std::chrono_literals;

class EventLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        standin::reset();
        loop.bind_to_current_thread();
    }
    void TearDown() override { standin::reset(); }

    EventLoop loop;
    const std::thread::id main = std::this_thread::get_id();
};

TEST_F(EventLoopTest, JobsFromAnotherThreadRunInOrderOnTheLoopThread) {
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::vector<bool> waited_saw_done;
    std::thread poster([&] {
        for (int i = 0; i < 40; ++i) {
            auto job = [&, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            };
            if (i % 3 == 0) {
                auto r = loop.post_wait(job);
                // A waited job has run when post_wait returns, and every job before it too.
                waited_saw_done.push_back(r.has_value() && static_cast<int>(order.size()) == i + 1);
            } else {
                loop.post(job);
            }
        }
        loop.request_exit(0);
    });
    EXPECT_EQ(loop.run(), 0);
    poster.join();

    ASSERT_EQ(order.size(), 40u);
    for (int i = 0; i < 40; ++i) EXPECT_EQ(order[i], i);
    for (auto t : threads) EXPECT_EQ(t, main);
    EXPECT_EQ(waited_saw_done, std::vector<bool>(14, true));
}

// A job wakes the loop only when it is waiting; one that comes while the loop is busy is
// seen when the loop looks at its queue again. Either way every job runs: posted at once
// after the last one, while the loop finishes up, and after it has gone to sleep.
TEST_F(EventLoopTest, JobsPostedAtAnyDistanceAfterTheLastOneRun) {
    int ran = 0;
    std::thread poster([&] {
        for (int i = 0; i < 300; ++i) {
            // Pauses from none to well past the time the loop needs to go back to its wait.
            const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((i % 30) * 40);
            while (std::chrono::steady_clock::now() < until) {}
            auto done = std::make_shared<std::promise<void>>();
            loop.post([&ran, done] {
                ++ran;
                done->set_value();
            });
            if (done->get_future().wait_for(60s) != std::future_status::ready) {
                ADD_FAILURE() << "job " << i << " never ran";
                break;
            }
        }
        loop.request_exit(0);
    });
    EXPECT_EQ(loop.run(), 0);
    poster.join();
    EXPECT_EQ(ran, 300);
}

TEST_F(EventLoopTest, WaitedJobOnTheLoopThreadRunsAtOnce) {
    std::vector<std::string> seen;
    loop.post([&] {
        loop.post([&] { seen.push_back("queued"); });
        auto r = loop.post_wait([&] { seen.push_back("inline"); });
        EXPECT_TRUE(r.has_value());
        seen.push_back("after wait");
        loop.request_exit(0);
    });
    loop.run();
    EXPECT_EQ(seen, (std::vector<std::string>{"inline", "after wait", "queued"}));
}

TEST_F(EventLoopTest, ExitCodeOfTheFirstRequestAndJobsQueuedBeforeTheEndStillRun) {
    std::vector<int> ran;
    loop.post([&] { ran.push_back(1); });
    loop.request_exit(3);
    loop.post([&] { ran.push_back(2); });
    loop.request_exit(4);
    EXPECT_EQ(loop.run(), 3);
    EXPECT_EQ(ran, (std::vector<int>{1, 2}));

    // After the end nothing is taken any more; a waiting caller is told so.
    EXPECT_TRUE(loop.ended());
    EXPECT_FALSE(loop.post([] {}));
    EXPECT_FALSE(loop.request_exit(0));
    EXPECT_EQ(loop.post_after(1ms, [] {}), 0u);
    std::expected<void, std::string> waited;
    std::thread([&] { waited = loop.post_wait([] {}); }).join();
    EXPECT_FALSE(waited.has_value());
}

TEST_F(EventLoopTest, TimersFireOnTheLoopThreadWhenTheInjectedClockPassesThem) {
    std::mutex m;
    auto now = std::chrono::steady_clock::time_point{} + 1h;
    EventLoop timed([&] {
        std::lock_guard lock(m);
        return now;
    });
    timed.bind_to_current_thread();
    auto advance = [&](std::chrono::seconds d) {
        {
            std::lock_guard lock(m);
            now += d;
        }
        timed.wake();
    };

    std::vector<std::string> fired;
    std::promise<void> short_fired;
    timed.post_after(5s, [&] {
        fired.push_back("5s");
        EXPECT_EQ(std::this_thread::get_id(), main);
        timed.request_exit(0);
    });
    timed.post_after(1s, [&] {
        fired.push_back("1s");
        EXPECT_EQ(std::this_thread::get_id(), main);
        short_fired.set_value();
    });
    const TimerId cancelled = timed.post_after(2s, [&] { fired.push_back("cancelled"); });
    EXPECT_TRUE(timed.cancel(cancelled));
    EXPECT_FALSE(timed.cancel(cancelled));

    std::thread driver([&] {
        advance(1s);
        short_fired.get_future().wait();
        advance(10s);
    });
    timed.run();
    driver.join();
    EXPECT_EQ(fired, (std::vector<std::string>{"1s", "5s"}));
}

TEST_F(EventLoopTest, WindowMessagesAreDeliveredOnTheLoopThread) {
    constexpr pf::UINT kPing = pf::WM_APP + 7;
    std::vector<std::thread::id> seen;
    const pf::HWND hwnd = pf::CreateWindowExW(0, "ShellLoopTest", "loop test", pf::WS_POPUP, 0, 0, 10, 10, pf::HWND{},
                                              [&](pf::HWND h, pf::UINT msg, pf::WPARAM w, pf::LPARAM l) -> pf::LRESULT {
                                                  if (msg == kPing) {
                                                      seen.push_back(std::this_thread::get_id());
                                                      if (w == 2) loop.request_exit(0);
                                                      return 40 + static_cast<pf::LRESULT>(w);
                                                  }
                                                  return pf::DefWindowProcW(h, msg, w, l);
                                              });
    ASSERT_TRUE(hwnd);

    pf::LRESULT sent = 0;
    std::thread other([&] {
        sent = pf::SendMessageW(hwnd, kPing, 1, 0);  // waits for the loop to handle it
        pf::PostMessageW(hwnd, kPing, 2, 0);
    });
    loop.run();
    other.join();
    pf::DestroyWindow(hwnd);

    EXPECT_EQ(sent, 41);
    ASSERT_EQ(seen.size(), 2u);
    for (auto t : seen) EXPECT_EQ(t, main);
}

}  // namespace
}  // namespace kelvane::shell::testing
