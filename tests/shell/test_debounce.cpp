// The debouncer on the real main loop: of a burst of requests only the last one's timer is
// left, and it fires once its delay has passed after that request, on the loop's clock.
#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "shell/debounce.hpp"
#include "support.hpp"

namespace kelvane::shell::testing {
namespace {

using namespace std::chrono_literals;

class DebounceTest : public ShellTest {};

TEST_F(DebounceTest, OnlyTheLastRequestOfABurstRunsOnceItsDelayHasPassed) {
    std::mutex m;
    const auto start = std::chrono::steady_clock::time_point{} + 1h;
    auto now = start;
    AppConfig c = base_config();
    c.clock = [&] {
        std::lock_guard lock(m);
        return now;
    };
    build(std::move(c));
    auto advance = [&](std::chrono::milliseconds d) {
        {
            std::lock_guard lock(m);
            now += d;
        }
        shell.run_on_main([] {});  // the loop looks at its clock again
    };

    Debouncer debouncer;
    std::vector<std::pair<std::string, std::chrono::milliseconds>> runs;
    std::promise<void> ran;
    const std::thread::id main = std::this_thread::get_id();
    auto job = [&](std::string name) {
        return [&, name] {
            EXPECT_EQ(std::this_thread::get_id(), main);
            std::lock_guard lock(m);
            runs.emplace_back(name, std::chrono::duration_cast<std::chrono::milliseconds>(now - start));
            if (name == "third") ran.set_value();
        };
    };
    std::thread driver([&] {
        debouncer.request(shell, 300ms, job("first"));
        advance(100ms);
        debouncer.request(shell, 300ms, job("second"));
        advance(100ms);
        debouncer.request(shell, 300ms, job("third"));
        advance(299ms);  // the first two would have come due by now
        advance(1ms);
        ran.get_future().wait();
        advance(1s);
        shell.run_on_main([this] { shell.exit(0); });
    });
    app->run();
    driver.join();
    EXPECT_EQ(runs, (std::vector<std::pair<std::string, std::chrono::milliseconds>>{{"third", 500ms}}));
}

}  // namespace
}  // namespace kelvane::shell::testing
