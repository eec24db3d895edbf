// The async runtime's pools grow on demand: long-blocked work never starves new work.
#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "shell/fatal.hpp"
#include "shell/runtime.hpp"

namespace kelvane::shell {
namespace {

using namespace std::chrono_literals;

// An unbounded channel without time-out, as the workers use them.
class Channel {
public:
    void send() {
        std::lock_guard lock(m_);
        ++items_;
        cv_.notify_one();
    }
    void send_all(int n) {
        std::lock_guard lock(m_);
        items_ += n;
        cv_.notify_all();
    }
    void recv() {
        std::unique_lock lock(m_);
        ++waiting_;
        changed_.notify_all();
        cv_.wait(lock, [&] { return items_ > 0; });
        --items_;
        --waiting_;
    }
    // Blocks until n receivers wait (a guard against hangs, not a timing check).
    bool wait_receivers(int n) {
        std::unique_lock lock(m_);
        return changed_.wait_for(lock, 60s, [&] { return waiting_ >= n; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_, changed_;
    int items_ = 0;
    int waiting_ = 0;
};

struct PoolCase {
    const char* name;
    bool (Runtime::*submit)(Job);
};
inline void PrintTo(const PoolCase& c, std::ostream* os) { *os << c.name; }

class GrowingPools : public ::testing::TestWithParam<PoolCase> {};

TEST_P(GrowingPools, HundredJobsBlockedOnAChannelDoNotKeepANewJobFromRunning) {
    Runtime rt;
    Channel channel;
    auto submit = [&](Job j) { return (rt.*(GetParam().submit))(std::move(j)); };
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(submit([&] { channel.recv(); }));
    ASSERT_TRUE(channel.wait_receivers(100));

    std::promise<void> ran;
    ASSERT_TRUE(submit([&] { ran.set_value(); }));
    EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);

    channel.send_all(100);
}

INSTANTIATE_TEST_SUITE_P(Shell, GrowingPools,
                         ::testing::Values(PoolCase{"blocking", &Runtime::spawn_blocking},
                                           PoolCase{"tasks", &Runtime::spawn}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(GrowingPool, AnIdleThreadTakesTheNextJobInsteadOfANewThread) {
    GrowingPool pool("test", 8, std::chrono::minutes(5));
    for (int i = 0; i < 20; ++i) {
        std::promise<void> done;
        ASSERT_TRUE(pool.submit([&] { done.set_value(); }));
        done.get_future().wait();
        // The job is over; its thread is on its way back to the idle ones.
        while (pool.idle_count() != pool.thread_count()) std::this_thread::yield();
    }
    EXPECT_EQ(pool.thread_count(), 1u);
}

// A job that comes while the last one's thread is still finishing, just as it goes idle, or
// after it sleeps is run all the same.
TEST(GrowingPool, JobsSubmittedAtAnyDistanceAfterTheLastOneRun) {
    GrowingPool pool("test", 8, std::chrono::minutes(5));
    for (int i = 0; i < 300; ++i) {
        // Pauses from none to well past the time a thread needs to go back to its wait.
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds((i % 30) * 40);
        while (std::chrono::steady_clock::now() < until) {}
        auto done = std::make_shared<std::promise<void>>();
        ASSERT_TRUE(pool.submit([done] { done->set_value(); }));
        ASSERT_EQ(done->get_future().wait_for(60s), std::future_status::ready) << "job " << i << " never ran";
    }
}

TEST(GrowingPool, TheThreadThatWentIdleLastTakesTheNextJob) {
    GrowingPool pool("test", 8, std::chrono::minutes(5));
    Channel gates[3];
    std::thread::id ran_on[3];
    for (int i = 0; i < 3; ++i)
        ASSERT_TRUE(pool.submit([&, i] {
            ran_on[i] = std::this_thread::get_id();
            gates[i].recv();
        }));
    for (auto& g : gates) ASSERT_TRUE(g.wait_receivers(1));
    // They go idle one after the other; the count rises under the lock the wait is entered in.
    for (std::size_t i = 0; i < 3; ++i) {
        gates[i].send();
        while (pool.idle_count() != i + 1) std::this_thread::yield();
    }
    std::promise<std::thread::id> next;
    ASSERT_TRUE(pool.submit([&] { next.set_value(std::this_thread::get_id()); }));
    auto f = next.get_future();
    ASSERT_EQ(f.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(f.get(), ran_on[2]);
    EXPECT_EQ(pool.thread_count(), 3u);
}

TEST(GrowingPool, BeyondItsLimitJobsWaitInOrder) {
    GrowingPool pool("test", 2, std::chrono::minutes(5));
    Channel gate;
    std::mutex m;
    std::vector<int> order;
    for (int i = 0; i < 2; ++i) pool.submit([&] { gate.recv(); });
    ASSERT_TRUE(gate.wait_receivers(2));
    std::promise<void> last;
    for (int i = 0; i < 5; ++i)
        pool.submit([&, i] {
            std::lock_guard lock(m);
            order.push_back(i);
            if (i == 4) last.set_value();
        });
    EXPECT_EQ(pool.thread_count(), 2u);
    gate.send();  // one thread frees up and works through the queue
    EXPECT_EQ(last.get_future().wait_for(60s), std::future_status::ready);
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
    gate.send();
}

TEST(GrowingPool, AThrowingJobIsReportedAndThePoolGoesOn) {
    std::promise<FatalInfo> reported;
    auto previous = set_fatal_hook([&](const FatalInfo& info) { reported.set_value(info); });
    GrowingPool pool("test pool", 1, std::chrono::minutes(5));
    pool.submit([] { throw std::runtime_error("broken"); });
    const FatalInfo info = reported.get_future().get();
    set_fatal_hook(previous);
    EXPECT_FALSE(info.on_main_thread);
    EXPECT_EQ(info.message, "task of test pool failed: broken");

    std::promise<void> ran;
    pool.submit([&] { ran.set_value(); });
    EXPECT_EQ(ran.get_future().wait_for(60s), std::future_status::ready);
}

}  // namespace
}  // namespace kelvane::shell
