#pragma once
// A shell whose windows are plain stand-in windows made by the test, by label; records what
// is sent to each label and which jobs were posted to the main thread.
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "shell/handle.hpp"
#include "shell/monitors.hpp"

namespace kelvane::desk::desktest {

namespace pf = kelvane::platform;

class WindowShell : public shell::ShellCore {
public:
    struct Sent {
        std::string label, event;
        nlohmann::json payload;
    };

    static std::shared_ptr<WindowShell> make() {
        auto core = std::make_shared<WindowShell>();
        core->self_ = core;
        return core;
    }

    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({"", std::string(event), payload});
    }
    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override {
        std::lock_guard lock(mutex_);
        sent_.push_back({std::string(label), std::string(event), payload});
    }
    std::optional<shell::Window> get_window(std::string_view label) override {
        for (auto& w : windows())
            if (w.label() == label) return w;
        return std::nullopt;
    }
    std::vector<shell::Window> windows() override {
        std::lock_guard lock(mutex_);
        std::vector<shell::Window> out;
        for (const auto& [label, hwnd] : made_) out.emplace_back(label, hwnd, self_.lock());
        return out;
    }
    void reload_view(std::string_view label) override {
        std::lock_guard lock(mutex_);
        reloads_.emplace_back(label);
    }
    std::vector<std::string> reloads() const {
        std::lock_guard lock(mutex_);
        return reloads_;
    }
    // The stand-in's monitors.
    std::expected<std::vector<shell::MonitorInfo>, std::string> monitors() override { return shell::list_monitors(); }

    // Main-thread jobs are kept until the test runs them.
    bool run_on_main(shell::Job job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
        return true;
    }
    std::size_t run_jobs() {
        std::vector<shell::Job> jobs;
        {
            std::lock_guard lock(mutex_);
            jobs.swap(jobs_);
        }
        for (auto& j : jobs) j();
        return jobs.size();
    }

    // A visible window of this process, labelled like the program's own.
    pf::HWND add(const std::string& label, int x, int y, int w, int h) {
        pf::HWND hwnd = pf::CreateWindowExW(
            0, "DeskTest", label, pf::WS_POPUP | pf::WS_VISIBLE, x, y, w, h, pf::HWND{},
            [](pf::HWND wnd, pf::UINT m, pf::WPARAM wp, pf::LPARAM lp) { return pf::DefWindowProcW(wnd, m, wp, lp); });
        std::lock_guard lock(mutex_);
        made_.emplace_back(label, hwnd);
        return hwnd;
    }

    std::vector<Sent> sent() const {
        std::lock_guard lock(mutex_);
        return sent_;
    }
    std::vector<Sent> sent(std::string_view event) const {
        std::vector<Sent> out;
        for (auto& s : sent())
            if (s.event == event) out.push_back(s);
        return out;
    }
    void clear_sent() {
        std::lock_guard lock(mutex_);
        sent_.clear();
    }

private:
    mutable std::mutex mutex_;
    std::vector<Sent> sent_;
    std::vector<std::pair<std::string, pf::HWND>> made_;
    std::vector<shell::Job> jobs_;
    std::vector<std::string> reloads_;
    std::weak_ptr<ShellCore> self_;
};

}  // namespace kelvane::desk::desktest
