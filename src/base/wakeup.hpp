#pragma once
// A thread that looks at something on a period can rest here between events instead: other
// threads call notify() when something happened; the resting thread returns from its wait at
// once, and a thread that is not waiting finds the event noted at its next look.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace kelvane::base {

class Wakeup {
public:
    Wakeup() = default;
    Wakeup(const Wakeup&) = delete;
    Wakeup& operator=(const Wakeup&) = delete;

    // Notes an event. Only a thread inside wait_for is woken, so a thread that looks on its
    // period is not woken once per event while events stream in.
    void notify() {
        std::lock_guard lock(mutex_);
        pending_ = true;
        if (waiting_) cv_.notify_one();
    }

    // Waits until an event is noted or `timeout` passes; true when an event was noted (also
    // one noted before the call). Clears the note.
    bool wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        waiting_ = true;
        cv_.wait_for(lock, timeout, [&] { return pending_; });
        waiting_ = false;
        return std::exchange(pending_, false);
    }

    // True when an event was noted since the last take or wait; clears the note.
    bool take() {
        std::lock_guard lock(mutex_);
        return std::exchange(pending_, false);
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool pending_ = false;
    bool waiting_ = false;
};

}  // namespace kelvane::base
