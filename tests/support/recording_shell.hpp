#pragma once
// A shell for in-process tests that records what the code under test asks of it: events
// (with an optional hook inside emit_all) and exit requests. It lists the platform's
// monitors unless told otherwise, and its main-loop timers run on a fake clock: advance()
// fires what has come due, in order of due time.
#include <algorithm>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/handle.hpp"
#include "shell/monitors.hpp"

namespace kelvane::testsupport {

struct Emitted {
    std::string event;
    nlohmann::json payload;
};

class RecordingShell : public shell::ShellCore {
public:
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        {
            std::lock_guard guard(mutex_);
            events_.push_back({std::string(event), payload});
        }
        if (on_emit) on_emit(event, payload);
    }
    void emit_to(std::string_view, std::string_view, const nlohmann::json&) override {}
    bool exit(int code) override {
        std::lock_guard guard(mutex_);
        exits_.push_back(code);
        return true;
    }
    std::expected<std::vector<shell::MonitorInfo>, std::string> monitors() override {
        std::lock_guard guard(mutex_);
        if (monitors_error_) return std::unexpected(*monitors_error_);
        if (monitors_) return *monitors_;
        return shell::list_monitors();
    }

    shell::TimerId run_on_main_after(std::chrono::milliseconds delay, shell::Job job) override {
        std::lock_guard guard(mutex_);
        timers_.push_back({now_ + delay, ++last_timer_, std::move(job)});
        timer_delays_.push_back(delay);
        return last_timer_;
    }
    bool cancel_timer(shell::TimerId id) override {
        std::lock_guard guard(mutex_);
        return std::erase_if(timers_, [id](const Timer& t) { return t.id == id; }) > 0;
    }

    // ---- what the test sets ----

    void set_monitors(std::vector<shell::MonitorInfo> m) {
        std::lock_guard guard(mutex_);
        monitors_ = std::move(m);
        monitors_error_.reset();
    }
    // The monitor list cannot be read until the next set_monitors.
    void fail_monitors(std::string error) {
        std::lock_guard guard(mutex_);
        monitors_error_ = std::move(error);
    }
    // Runs inside emit_all, after the event is recorded.
    std::function<void(std::string_view, const nlohmann::json&)> on_emit;

    // Moves the fake clock on by `span`, firing the timers that come due on the way.
    void advance(std::chrono::milliseconds span) {
        std::unique_lock guard(mutex_);
        const auto until = now_ + span;
        for (;;) {
            auto it = std::min_element(timers_.begin(), timers_.end(),
                                       [](const Timer& a, const Timer& b) { return a.due < b.due; });
            if (it == timers_.end() || it->due > until) break;
            now_ = it->due;
            shell::Job fire = std::move(it->job);
            timers_.erase(it);
            guard.unlock();
            fire();
            guard.lock();
        }
        now_ = until;
    }

    // ---- what the test reads ----

    std::vector<Emitted> events() const {
        std::lock_guard guard(mutex_);
        return events_;
    }
    // The payloads of the events named `name`, in order.
    std::vector<nlohmann::json> events_named(std::string_view name) const {
        std::lock_guard guard(mutex_);
        std::vector<nlohmann::json> out;
        for (const auto& e : events_)
            if (e.event == name) out.push_back(e.payload);
        return out;
    }
    std::vector<int> exits() const {
        std::lock_guard guard(mutex_);
        return exits_;
    }
    std::chrono::milliseconds now() const {
        std::lock_guard guard(mutex_);
        return now_;
    }
    std::size_t pending_timers() const {
        std::lock_guard guard(mutex_);
        return timers_.size();
    }
    // The delay of every timer asked for, in order.
    std::vector<std::chrono::milliseconds> timer_delays() const {
        std::lock_guard guard(mutex_);
        return timer_delays_;
    }

private:
    struct Timer {
        std::chrono::milliseconds due;
        shell::TimerId id;
        shell::Job job;
    };
    mutable std::mutex mutex_;
    std::vector<Emitted> events_;
    std::vector<int> exits_;
    std::optional<std::vector<shell::MonitorInfo>> monitors_;
    std::optional<std::string> monitors_error_;
    std::chrono::milliseconds now_{0};
    shell::TimerId last_timer_ = 0;
    std::vector<Timer> timers_;
    std::vector<std::chrono::milliseconds> timer_delays_;
};

}  // namespace kelvane::testsupport
