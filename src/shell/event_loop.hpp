#pragma once
// The main thread's event loop: jobs in the order they were handed over, one-shot timers,
// and the platform's window messages, all run on the one loop thread.
#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "shell/types.hpp"

namespace kelvane::shell {

class EventLoop {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // `clock` drives the timers (tests pass a fake one); empty: the steady clock.
    explicit EventLoop(Clock clock = {});
    ~EventLoop();
    EventLoop(const EventLoop&) = delete;
    EventLoop& operator=(const EventLoop&) = delete;

    // Makes the calling thread the loop thread. Called once, before run().
    void bind_to_current_thread();
    bool is_loop_thread() const;

    // Queues a job. False once the loop has ended.
    bool post(Job job);
    // Queues a job and waits until it has run; on the loop thread it runs at once.
    std::expected<void, std::string> post_wait(Job job);
    // Runs the job on the loop thread once `delay` has passed on the loop's clock.
    TimerId post_after(std::chrono::milliseconds delay, Job job);
    bool cancel(TimerId id);

    // Asks run() to end with `code`; the first request's code counts. False once ended.
    bool request_exit(int code);
    bool exit_requested() const;
    bool ended() const;
    // Makes the loop look at its queues and its clock again (after a fake clock moved).
    void wake();

    // Runs until an exit request, then runs what was queued until then and the pending
    // window messages, refuses further jobs and returns the exit code. An exception that
    // escapes a job or a message handler is a fatal error of the main thread.
    int run();

private:
    struct State;
    std::unique_ptr<State> s_;
};

}  // namespace kelvane::shell
