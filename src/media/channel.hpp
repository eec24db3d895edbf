#pragma once
// An unbounded multi-producer channel between the media subsystem's command senders and
// its worker threads. A send never blocks; it fails only once the receiver is gone.
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>

namespace kelvane::media {

template <class T>
class Channel {
    struct Shared {
        std::mutex mu;
        std::condition_variable cv;
        std::deque<T> items;
        bool receiver_alive = true;
        bool closed = false;  // a test's way to end the receiving thread
        int senders = 0;
    };

public:
    class Sender {
    public:
        Sender() = default;
        explicit Sender(std::shared_ptr<Shared> s) : s_(std::move(s)) { attach(); }
        Sender(const Sender& o) : s_(o.s_) { attach(); }
        Sender& operator=(Sender o) {
            std::swap(s_, o.s_);
            return *this;
        }
        ~Sender() {
            if (!s_) return;
            std::lock_guard guard(s_->mu);
            if (--s_->senders == 0) s_->cv.notify_all();
        }
        // False when the receiver has gone (or this sender is empty).
        bool send(T value) const {
            if (!s_) return false;
            {
                std::lock_guard guard(s_->mu);
                if (!s_->receiver_alive) return false;
                s_->items.push_back(std::move(value));
            }
            s_->cv.notify_one();
            return true;
        }

        // Ends the receiver's waits as if every sender had gone (tests only).
        void close() const {
            if (!s_) return;
            std::lock_guard guard(s_->mu);
            s_->closed = true;
            s_->cv.notify_all();
        }

    private:
        void attach() {
            if (!s_) return;
            std::lock_guard guard(s_->mu);
            ++s_->senders;
        }
        std::shared_ptr<Shared> s_;
    };

    enum class Wait { Item, Timeout, Disconnected };

    class Receiver {
    public:
        explicit Receiver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
        Receiver(Receiver&&) = default;
        ~Receiver() {
            if (!s_) return;
            std::lock_guard guard(s_->mu);
            s_->receiver_alive = false;
            s_->items.clear();
        }
        // The next item; nothing once every sender has gone and the queue is empty.
        std::optional<T> recv() {
            std::unique_lock lock(s_->mu);
            s_->cv.wait(lock, [&] { return !s_->items.empty() || s_->senders == 0 || s_->closed; });
            return take(lock);
        }
        // The same with a time limit; `timed_out` tells a timeout from a disconnect.
        std::optional<T> recv_for(std::chrono::milliseconds limit, bool& timed_out) {
            std::unique_lock lock(s_->mu);
            timed_out =
                !s_->cv.wait_for(lock, limit, [&] { return !s_->items.empty() || s_->senders == 0 || s_->closed; });
            return take(lock);
        }

    private:
        std::optional<T> take(std::unique_lock<std::mutex>&) {
            if (s_->items.empty() || s_->closed) return std::nullopt;
            T v = std::move(s_->items.front());
            s_->items.pop_front();
            return v;
        }
        std::shared_ptr<Shared> s_;
    };

    static std::pair<Sender, Receiver> make() {
        auto s = std::make_shared<Shared>();
        return {Sender(s), Receiver(s)};
    }
};

// A process-wide sender slot: set once, then only read.
template <class T>
class SenderSlot {
public:
    // Keeps the first sender; false when one was already set.
    bool set_once(const typename Channel<T>::Sender& sender) {
        std::lock_guard guard(mu_);
        if (sender_) return false;
        sender_ = sender;
        return true;
    }
    // Sends through the slot; nothing while it is empty.
    bool send(T value) const {
        std::optional<typename Channel<T>::Sender> copy;
        {
            std::lock_guard guard(mu_);
            if (!sender_) return false;
            copy = *sender_;
        }
        return copy->send(std::move(value));
    }
    bool is_set() const {
        std::lock_guard guard(mu_);
        return sender_.has_value();
    }
    // For tests: close the channel (its thread ends) and forget the sender, as a fresh
    // process would.
    void reset() {
        std::lock_guard guard(mu_);
        if (sender_) sender_->close();
        sender_.reset();
    }

private:
    mutable std::mutex mu_;
    std::optional<typename Channel<T>::Sender> sender_;
};

}  // namespace kelvane::media
