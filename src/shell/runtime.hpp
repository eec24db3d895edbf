#pragma once
// The async runtime: task threads and a blocking-work pool. Both grow on demand and keep
// idle threads for a while, so work that blocks for a long time (a consent prompt, a
// channel without time-out) never keeps new work from starting.
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "shell/types.hpp"

namespace kelvane::shell {

// A pool that starts a thread whenever a job arrives and no idle thread can take it,
// up to `max_threads`; beyond that jobs wait in order. An idle thread ends after
// `keep_alive` without work. Exceptions thrown by a job are reported through the fatal
// hook and end only that job.
class GrowingPool {
public:
    GrowingPool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive);
    // Stops taking jobs, drops the queued ones and waits for the running ones to end.
    ~GrowingPool();
    GrowingPool(const GrowingPool&) = delete;
    GrowingPool& operator=(const GrowingPool&) = delete;

    // False when the pool is stopping, or when no thread exists and none can be started.
    bool submit(Job job);

    std::size_t thread_count() const;
    std::size_t idle_count() const;

    struct State;  // shared with the pool's threads

private:
    std::shared_ptr<State> state_;
};

class Runtime {
public:
    Runtime();
    ~Runtime();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;

    // An asynchronous task: short work off the main thread.
    bool spawn(Job job);
    // Work that may block for a long time.
    bool spawn_blocking(Job job);

    const GrowingPool& tasks() const { return tasks_; }
    const GrowingPool& blocking() const { return blocking_; }

private:
    GrowingPool tasks_;
    GrowingPool blocking_;
};

}  // namespace kelvane::shell
