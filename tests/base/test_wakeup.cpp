// The wake-up of a resting thread: no event lost, none invented, a wait ends at the event.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/wakeup.hpp"

namespace kelvane::base {
namespace {

using namespace std::chrono_literals;

TEST(Wakeup, AnEventNotedWhileNobodyWaitsIsKeptForTheNextLook) {
    Wakeup w;
    EXPECT_FALSE(w.take());
    w.notify();
    w.notify();
    EXPECT_TRUE(w.take());
    EXPECT_FALSE(w.take());  // two events before one look are one look's worth
    w.notify();
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(w.wait_for(10s));  // already noted: no wait at all
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 5s);
    EXPECT_FALSE(w.take());
}

TEST(Wakeup, AWaitEndsAtTheEventOrAtItsTime) {
    Wakeup w;
    EXPECT_FALSE(w.wait_for(20ms));
    std::thread t([&] {
        std::this_thread::sleep_for(50ms);
        w.notify();
    });
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_TRUE(w.wait_for(60s));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
    t.join();
}

}  // namespace
}  // namespace kelvane::base
