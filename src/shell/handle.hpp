#pragma once
// The application handle that subsystems hold. It is a cheap, copyable reference to the
// running shell; every worker thread keeps its own copy.
#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <typeindex>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/tray.hpp"
#include "shell/types.hpp"
#include "shell/window.hpp"

namespace kelvane::shell {

struct AppInfo {
    std::string name;
    std::string version;
    std::string identifier;
};

// What the shell itself implements. Tests substitute a recording implementation: only the
// two emit operations must be written; every other operation has a stand-alone default
// (jobs and tasks run at once on the calling thread, windows, monitors, tray and exit are
// unavailable). Managed state works in every implementation.
class ShellCore {
public:
    ShellCore();
    virtual ~ShellCore();
    ShellCore(const ShellCore&) = delete;
    ShellCore& operator=(const ShellCore&) = delete;

    // Sends one named event with a JSON payload to every web view. Never throws.
    virtual void emit_all(std::string_view event, const nlohmann::json& payload) = 0;
    // Sends one named event to the web view of one window label. Never throws.
    virtual void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) = 0;
    // Sends one named event to every web view with a payload already in its compact JSON
    // text, for producers that keep that text anyway (a large document is then not written
    // twice). The default reads the text back and calls emit_all. Never throws.
    virtual void emit_all_text(std::string_view event, std::string_view payload_json);
    // The same for one window label: a payload whose members keep the order they were
    // written in. The default reads the text back and calls emit_to. Never throws.
    virtual void emit_to_text(std::string_view label, std::string_view event, std::string_view payload_json);

    // ---- main thread ----
    virtual bool is_main_thread() const { return true; }
    // False when the loop has ended (the job is then dropped).
    virtual bool run_on_main(Job job);
    // Runs the job on the main thread and waits for it; on the main thread it runs at
    // once. An error when the loop has ended before the job could run.
    virtual std::expected<void, std::string> run_on_main_wait(Job job);
    // A one-shot timer on the main loop. 0 when the loop has ended.
    virtual TimerId run_on_main_after(std::chrono::milliseconds delay, Job job);
    virtual bool cancel_timer(TimerId id);

    // ---- async runtime ----
    virtual bool spawn(Job job);
    virtual bool spawn_blocking(Job job);

    // ---- life cycle ----
    // Asks the loop to end with `code`. False when the loop can no longer take it: the
    // caller then runs cleanup_before_exit() and ends the process itself.
    virtual bool exit(int code);
    // Removes the tray icons and hides every window.
    virtual void cleanup_before_exit() {}
    virtual AppInfo app_info() const { return {}; }

    // ---- windows and monitors ----
    virtual std::expected<Window, std::string> build_window(const WindowOptions& options);
    virtual std::optional<Window> get_window(std::string_view label);
    // Every window of the shell with its label, in creation order.
    virtual std::vector<Window> windows();
    virtual void reload_view(std::string_view label);
    virtual std::expected<std::vector<MonitorInfo>, std::string> monitors();
    virtual std::expected<MonitorInfo, std::string> primary_monitor();

    // ---- tray ----
    virtual std::expected<void, std::string> create_tray(TrayIconSpec request);
    virtual bool remove_tray(std::string_view id);

    // ---- URL opener (no scope: native callers open what they choose) ----
    virtual std::expected<void, std::string> open_url(std::string_view url);

    // ---- managed state, one value per type ----
    // False (and nothing changes) when a value of that type is already managed.
    bool manage_any(std::type_index type, std::shared_ptr<void> value);
    std::shared_ptr<void> state_any(std::type_index type) const;

private:
    struct StateMap;
    std::unique_ptr<StateMap> state_;
};

class ShellHandle {
public:
    ShellHandle() = default;
    explicit ShellHandle(std::shared_ptr<ShellCore> core) : core_(std::move(core)) {}

    void emit_all(std::string_view event, const nlohmann::json& payload) const {
        if (core_) core_->emit_all(event, payload);
    }
    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) const {
        if (core_) core_->emit_to(label, event, payload);
    }
    void emit_all_text(std::string_view event, std::string_view payload_json) const {
        if (core_) core_->emit_all_text(event, payload_json);
    }
    void emit_to_text(std::string_view label, std::string_view event, std::string_view payload_json) const {
        if (core_) core_->emit_to_text(label, event, payload_json);
    }
    ShellCore* core() const { return core_.get(); }
    const std::shared_ptr<ShellCore>& shared_core() const { return core_; }
    explicit operator bool() const { return core_ != nullptr; }

    // ---- main thread ----
    bool is_main_thread() const { return core_ && core_->is_main_thread(); }
    bool run_on_main(Job job) const { return core_ && core_->run_on_main(std::move(job)); }
    std::expected<void, std::string> run_on_main_wait(Job job) const;
    // Runs `f` on the main thread and hands back its result.
    template <class F>
    auto call_on_main(F f) const -> std::expected<std::invoke_result_t<F&>, std::string>;
    TimerId run_on_main_after(std::chrono::milliseconds delay, Job job) const {
        return core_ ? core_->run_on_main_after(delay, std::move(job)) : 0;
    }
    bool cancel_timer(TimerId id) const { return core_ && core_->cancel_timer(id); }

    // ---- async runtime ----
    bool spawn(Job job) const { return core_ && core_->spawn(std::move(job)); }
    bool spawn_blocking(Job job) const { return core_ && core_->spawn_blocking(std::move(job)); }

    // ---- life cycle ----
    bool exit(int code) const { return core_ && core_->exit(code); }
    void cleanup_before_exit() const {
        if (core_) core_->cleanup_before_exit();
    }
    AppInfo app_info() const { return core_ ? core_->app_info() : AppInfo{}; }

    // ---- windows and monitors ----
    std::expected<Window, std::string> build_window(const WindowBuilder& builder) const;
    std::optional<Window> get_window(std::string_view label) const;
    std::vector<Window> windows() const;
    std::expected<std::vector<MonitorInfo>, std::string> monitors() const;
    std::expected<MonitorInfo, std::string> primary_monitor() const;

    // ---- tray ----
    std::expected<void, std::string> create_tray(TrayIconSpec request) const;
    bool remove_tray(std::string_view id) const { return core_ && core_->remove_tray(id); }

    std::expected<void, std::string> open_url(std::string_view url) const;

    // ---- managed state ----
    template <class T>
    bool manage(std::shared_ptr<T> value) const {
        return core_ && value && core_->manage_any(typeid(T), std::static_pointer_cast<void>(value));
    }
    // The managed value of type T, or null when none is managed.
    template <class T>
    std::shared_ptr<T> state() const {
        return core_ ? std::static_pointer_cast<T>(core_->state_any(typeid(T))) : nullptr;
    }

private:
    std::shared_ptr<ShellCore> core_;
};

template <class F>
auto ShellHandle::call_on_main(F f) const -> std::expected<std::invoke_result_t<F&>, std::string> {
    using R = std::invoke_result_t<F&>;
    if constexpr (std::is_void_v<R>) {
        return run_on_main_wait(Job(std::move(f)));
    } else {
        auto out = std::make_shared<std::optional<R>>();
        auto done = run_on_main_wait([out, f = std::move(f)]() mutable { out->emplace(f()); });
        if (!done) return std::unexpected(done.error());
        return std::move(**out);
    }
}

}  // namespace kelvane::shell
