#include "shell/runtime.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "base/diag.hpp"
#include "shell/fatal.hpp"
#include "shell/look_before_sleep.hpp"

namespace kelvane::shell {

struct GrowingPool::State {
    std::string name;
    std::size_t max_threads;
    std::chrono::milliseconds keep_alive;

    // An idle thread waiting for a job. The one that waited least is woken first: it is the
    // likeliest to still be warm (its stack and caches, a core that has just run it), and the
    // ones that wait longest are the ones that end after the keep-alive. A sleeper whose jobs
    // come in a stream first looks at `woken` for a short while, listed in its place all the
    // same, so the job still goes to the thread that went idle last.
    struct Sleeper {
        std::condition_variable cv;
        std::atomic<bool> woken{false};  // written under the lock
        bool looking = false;            // not yet waiting on `cv`; under the lock
    };

    mutable std::mutex mutex;
    std::vector<Sleeper*> sleepers;  // most recent last
    std::condition_variable ended;   // a thread ended
    std::deque<Job> queue;
    std::size_t live = 0;  // threads that exist
    std::size_t idle = 0;  // threads waiting for a job, or starting up
    bool stopping = false;

    // A job was queued: the most recent sleeper takes it. Lock held.
    void wake_one() {
        if (sleepers.empty()) return;
        Sleeper* s = sleepers.back();
        sleepers.pop_back();
        s->woken.store(true, std::memory_order_release);
        if (!s->looking) s->cv.notify_one();
    }
};

namespace {

// The pool whose worker runs on this thread, so that a pool destroyed from one of its own
// jobs (the last handle to the shell dropped inside a task) does not wait for itself.
thread_local const GrowingPool::State* current_pool = nullptr;

void run_job(const std::string& pool, Job& job) {
    try {
        job();
    } catch (const std::exception& e) {
        report_fatal(FatalInfo{"task of " + pool + " failed: " + e.what(), false});
    } catch (...) {
        report_fatal(FatalInfo{"task of " + pool + " failed with an unknown exception", false});
    }
}

// Looks for `me` to be woken before it waits on its condition: a job that comes meanwhile
// costs no wake-up. Entered and left with the lock held.
void look_for_job(GrowingPool::State::Sleeper& me, std::unique_lock<std::mutex>& lock) {
    me.looking = true;
    lock.unlock();
    detail::look_briefly([&] { return me.woken.load(std::memory_order_acquire); });
    // The submitting thread may still hold the lock: waiting for it on the mutex would put
    // this thread to sleep and cost the wake that the look saved.
    while (!lock.try_lock()) std::this_thread::yield();
    me.looking = false;
}

void worker(std::shared_ptr<GrowingPool::State> s) {
    current_pool = s.get();
    std::unique_lock lock(s->mutex);
    auto rested_since = std::chrono::steady_clock::now();
    bool in_stream = false;
    for (;;) {
        while (s->queue.empty() && !s->stopping) {
            GrowingPool::State::Sleeper me;
            s->sleepers.push_back(&me);
            if (in_stream) {
                in_stream = false;
                look_for_job(me, lock);
            }
            const bool woken = me.cv.wait_for(lock, s->keep_alive,
                                              [&] { return me.woken.load(std::memory_order_relaxed) || s->stopping; });
            if (!me.woken.load(std::memory_order_relaxed))
                std::erase(s->sleepers, &me);  // still listed: not taken by a job
            if (!woken && s->queue.empty() && !s->stopping) {
                --s->idle;
                --s->live;
                s->ended.notify_all();
                return;
            }
        }
        if (s->stopping) break;
        Job job = std::move(s->queue.front());
        s->queue.pop_front();
        --s->idle;
        in_stream = detail::in_stream(rested_since);
        lock.unlock();
        run_job(s->name, job);
        job = nullptr;  // destroy captures outside the lock
        lock.lock();
        ++s->idle;
        rested_since = std::chrono::steady_clock::now();
    }
    --s->idle;
    --s->live;
    s->ended.notify_all();
}

}  // namespace

GrowingPool::GrowingPool(std::string name, std::size_t max_threads, std::chrono::milliseconds keep_alive)
    : state_(std::make_shared<State>()) {
    state_->name = std::move(name);
    state_->max_threads = max_threads == 0 ? 1 : max_threads;
    state_->keep_alive = keep_alive;
}

GrowingPool::~GrowingPool() {
    std::deque<Job> dropped;
    std::unique_lock lock(state_->mutex);
    state_->stopping = true;
    dropped.swap(state_->queue);
    for (auto* sleeper : state_->sleepers) sleeper->cv.notify_one();
    const std::size_t self = current_pool == state_.get() ? 1 : 0;
    state_->ended.wait(lock, [&] { return state_->live == self; });
    lock.unlock();
    dropped.clear();
}

bool GrowingPool::submit(Job job) {
    if (!job) return false;
    std::unique_lock lock(state_->mutex);
    if (state_->stopping) return false;
    // Every queued job has an idle thread that will take it; start one more thread
    // when the idle ones are all spoken for.
    if (state_->idle > state_->queue.size() || state_->live >= state_->max_threads) {
        state_->queue.push_back(std::move(job));
        state_->wake_one();
        return true;
    }
    ++state_->live;
    ++state_->idle;
    state_->queue.push_back(std::move(job));
    try {
        std::thread(worker, state_).detach();
    } catch (const std::system_error& e) {
        --state_->live;
        --state_->idle;
        if (state_->live == 0) {
            state_->queue.pop_back();
            base::diag("shell", state_->name + ": cannot start a thread: " + e.what());
            return false;
        }
        // Another thread will take it once it is free.
    }
    return true;
}

std::size_t GrowingPool::thread_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->live;
}

std::size_t GrowingPool::idle_count() const {
    std::lock_guard lock(state_->mutex);
    return state_->idle;
}

Runtime::Runtime()
    : tasks_("tasks", 512, std::chrono::seconds(10)), blocking_("blocking pool", 512, std::chrono::seconds(10)) {}

Runtime::~Runtime() = default;

bool Runtime::spawn(Job job) { return tasks_.submit(std::move(job)); }

bool Runtime::spawn_blocking(Job job) { return blocking_.submit(std::move(job)); }

}  // namespace kelvane::shell
