#include "shell/event_loop.hpp"

#include <condition_variable>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <unordered_map>

#include "platform/messages.hpp"
#include "shell/fatal.hpp"

namespace kelvane::shell {

namespace pf = kelvane::platform;
using TimePoint = std::chrono::steady_clock::time_point;

struct EventLoop::State {
    Clock clock;
    std::thread::id loop_thread;
    pf::DWORD loop_thread_id = 0;
    bool bound = false;

    mutable std::mutex mutex;
    std::deque<Job> queue;
    // The loop is in (or on its way into) the platform's wait: only then does a new job need
    // to wake it. A busy loop looks at the queue again before it waits.
    bool sleeping = false;
    std::map<std::pair<TimePoint, TimerId>, Job> timers;
    std::unordered_map<TimerId, TimePoint> timer_due;
    TimerId next_timer = 1;
    bool exit_requested = false;
    int exit_code = 0;
    bool ended = false;

    TimePoint now() const { return clock ? clock() : std::chrono::steady_clock::now(); }
    void wake() const {
        if (bound) pf::wake_message_loop(loop_thread_id);
    }
};

namespace {

// Releases a waiting caller when its job has run, or when the job is dropped unrun.
struct Waiter {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
};

class Completion {
public:
    explicit Completion(std::shared_ptr<Waiter> w) : w_(std::move(w)) {}
    Completion(Completion&& o) noexcept : w_(std::move(o.w_)) {}
    Completion& operator=(Completion&&) = delete;
    ~Completion() { finish(false); }
    void finish(bool ran) {
        if (!w_) return;
        {
            std::lock_guard lock(w_->mutex);
            w_->done = true;
            w_->ran = ran;
        }
        w_->cv.notify_all();
        w_.reset();
    }

private:
    std::shared_ptr<Waiter> w_;
};

void run_guarded(Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        fatal_main_thread(std::string("main-thread job failed: ") + e.what());
    } catch (...) {
        fatal_main_thread("main-thread job failed with an unknown exception");
    }
}

bool dispatch_guarded() {
    try {
        return pf::dispatch_one_message();
    } catch (const std::exception& e) {
        fatal_main_thread(std::string("window message handler failed: ") + e.what());
    } catch (...) {
        fatal_main_thread("window message handler failed with an unknown exception");
    }
}

}  // namespace

EventLoop::EventLoop(Clock clock) : s_(std::make_unique<State>()) { s_->clock = std::move(clock); }

EventLoop::~EventLoop() {
    // Dropped jobs release their waiters; run their destructors outside the lock.
    std::deque<Job> queue;
    std::map<std::pair<TimePoint, TimerId>, Job> timers;
    {
        std::lock_guard lock(s_->mutex);
        s_->ended = true;
        queue.swap(s_->queue);
        timers.swap(s_->timers);
    }
}

void EventLoop::bind_to_current_thread() {
    std::lock_guard lock(s_->mutex);
    s_->loop_thread = std::this_thread::get_id();
    s_->loop_thread_id = pf::GetCurrentThreadId();
    s_->bound = true;
}

bool EventLoop::is_loop_thread() const {
    std::lock_guard lock(s_->mutex);
    return s_->bound && s_->loop_thread == std::this_thread::get_id();
}

bool EventLoop::post(Job job) {
    if (!job) return false;
    bool wake = false;
    pf::DWORD tid = 0;
    {
        std::lock_guard lock(s_->mutex);
        if (s_->ended) return false;
        // One wake per batch: the loop takes the whole queue before it sleeps again.
        wake = s_->bound && s_->sleeping;
        s_->sleeping = false;
        tid = s_->loop_thread_id;
        s_->queue.push_back(std::move(job));
    }
    if (wake) pf::wake_message_loop(tid);
    return true;
}

std::expected<void, std::string> EventLoop::post_wait(Job job) {
    if (!job) return {};
    if (is_loop_thread()) {
        run_guarded(job);
        return {};
    }
    auto waiter = std::make_shared<Waiter>();
    Job wrapped = [job = std::move(job), done = Completion(waiter)]() mutable {
        job();
        done.finish(true);
    };
    if (!post(std::move(wrapped))) return std::unexpected(std::string("the event loop has ended"));
    std::unique_lock lock(waiter->mutex);
    waiter->cv.wait(lock, [&] { return waiter->done; });
    if (!waiter->ran) return std::unexpected(std::string("the event loop ended before the job ran"));
    return {};
}

TimerId EventLoop::post_after(std::chrono::milliseconds delay, Job job) {
    if (!job) return 0;
    std::lock_guard lock(s_->mutex);
    if (s_->ended) return 0;
    const TimerId id = s_->next_timer++;
    const TimePoint due = s_->now() + delay;
    s_->timers.emplace(std::make_pair(due, id), std::move(job));
    s_->timer_due.emplace(id, due);
    s_->wake();
    return id;
}

bool EventLoop::cancel(TimerId id) {
    Job dropped;
    std::lock_guard lock(s_->mutex);
    auto it = s_->timer_due.find(id);
    if (it == s_->timer_due.end()) return false;
    auto t = s_->timers.find({it->second, id});
    if (t != s_->timers.end()) {
        dropped = std::move(t->second);
        s_->timers.erase(t);
    }
    s_->timer_due.erase(it);
    return true;
}

bool EventLoop::request_exit(int code) {
    std::lock_guard lock(s_->mutex);
    if (s_->ended) return false;
    if (!s_->exit_requested) {
        s_->exit_requested = true;
        s_->exit_code = code;
    }
    s_->wake();
    return true;
}

bool EventLoop::exit_requested() const {
    std::lock_guard lock(s_->mutex);
    return s_->exit_requested;
}

bool EventLoop::ended() const {
    std::lock_guard lock(s_->mutex);
    return s_->ended;
}

void EventLoop::wake() {
    std::lock_guard lock(s_->mutex);
    s_->wake();
}

int EventLoop::run() {
    for (;;) {
        std::deque<Job> batch;
        {
            std::lock_guard lock(s_->mutex);
            batch.swap(s_->queue);
        }
        while (!batch.empty()) {
            Job job = std::move(batch.front());
            batch.pop_front();
            run_guarded(job);
        }

        for (;;) {
            Job due;
            {
                std::lock_guard lock(s_->mutex);
                auto it = s_->timers.begin();
                if (it == s_->timers.end() || it->first.first > s_->now()) break;
                due = std::move(it->second);
                s_->timer_due.erase(it->first.second);
                s_->timers.erase(it);
            }
            run_guarded(due);
        }

        while (dispatch_guarded()) {}

        int timeout_ms = -1;
        {
            std::lock_guard lock(s_->mutex);
            if (s_->exit_requested) break;
            if (!s_->queue.empty()) continue;
            if (!s_->timers.empty()) {
                auto left = s_->timers.begin()->first.first - s_->now();
                auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
                timeout_ms = ms <= 0 ? 0 : (ms > 0x7fffffff ? 0x7fffffff : static_cast<int>(ms));
            }
            s_->sleeping = true;
        }
        pf::wait_for_messages(timeout_ms);
        {
            std::lock_guard lock(s_->mutex);
            s_->sleeping = false;
        }
    }

    // What was handed over before the end still runs; the window messages pending now too
    // (bounded, in case handlers keep posting).
    std::deque<Job> rest;
    std::map<std::pair<TimePoint, TimerId>, Job> timers;
    int code;
    {
        std::lock_guard lock(s_->mutex);
        s_->ended = true;
        rest.swap(s_->queue);
        timers.swap(s_->timers);
        s_->timer_due.clear();
        code = s_->exit_code;
    }
    while (!rest.empty()) {
        Job job = std::move(rest.front());
        rest.pop_front();
        run_guarded(job);
    }
    for (int i = 0; i < 10000 && dispatch_guarded(); ++i) {}
    return code;
}

}  // namespace kelvane::shell
