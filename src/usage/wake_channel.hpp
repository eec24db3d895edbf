#pragma once
// An unbounded channel of booleans with many senders and one receiver. Sending never
// blocks; the receiver learns when the last sender is gone.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace kelvane::usage {

namespace detail {
struct WakeQueue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<bool> items;
    int senders = 0;
};
}  // namespace detail

class WakeSender {
public:
    explicit WakeSender(std::shared_ptr<detail::WakeQueue> q) : q_(std::move(q)) { add(); }
    WakeSender(const WakeSender& o) : q_(o.q_) { add(); }
    WakeSender& operator=(const WakeSender&) = delete;
    ~WakeSender() {
        if (!q_) return;
        {
            std::lock_guard g(q_->m);
            --q_->senders;
        }
        q_->cv.notify_all();
    }
    void send(bool value) const {
        {
            std::lock_guard g(q_->m);
            q_->items.push_back(value);
        }
        q_->cv.notify_one();
    }

private:
    void add() {
        std::lock_guard g(q_->m);
        ++q_->senders;
    }
    std::shared_ptr<detail::WakeQueue> q_;
};

struct WakeResult {
    enum Kind { TimedOut, Woken, Closed } kind = TimedOut;
    bool any_true = false;  // Woken: one of the messages taken was true
};

class WakeReceiver {
public:
    explicit WakeReceiver(std::shared_ptr<detail::WakeQueue> q) : q_(std::move(q)) {}
    // Waits at most `timeout` for a message and takes every message then queued. A queue
    // with messages left wakes even after the last sender went.
    WakeResult wait_for(std::chrono::milliseconds timeout) {
        std::unique_lock lk(q_->m);
        const bool ready = q_->cv.wait_for(lk, timeout, [&] { return !q_->items.empty() || q_->senders == 0; });
        if (!ready) return {};
        if (q_->items.empty()) return {WakeResult::Closed, false};
        WakeResult r{WakeResult::Woken, false};
        for (bool v : q_->items) r.any_true = r.any_true || v;
        q_->items.clear();
        return r;
    }

private:
    std::shared_ptr<detail::WakeQueue> q_;
};

inline std::pair<WakeSender, WakeReceiver> wake_channel() {
    auto q = std::make_shared<detail::WakeQueue>();
    return {WakeSender(q), WakeReceiver(q)};
}

}  // namespace kelvane::usage
