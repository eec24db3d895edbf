#pragma once
// The shell behind every ShellHandle of a running App. Internal to the shell.
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/types.hpp"
#include "shell/app.hpp"
#include "shell/event_loop.hpp"
#include "shell/runtime.hpp"

namespace kelvane::shell {

class AppCore final : public ShellCore, public std::enable_shared_from_this<AppCore> {
public:
    explicit AppCore(AppConfig config);
    ~AppCore() override;

    void emit_all(std::string_view event, const nlohmann::json& payload) override;
    void emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) override;
    void emit_all_text(std::string_view event, std::string_view payload_json) override;
    void emit_to_text(std::string_view label, std::string_view event, std::string_view payload_json) override;

    bool is_main_thread() const override;
    bool run_on_main(Job job) override;
    std::expected<void, std::string> run_on_main_wait(Job job) override;
    TimerId run_on_main_after(std::chrono::milliseconds delay, Job job) override;
    bool cancel_timer(TimerId id) override;

    bool spawn(Job job) override;
    bool spawn_blocking(Job job) override;

    bool exit(int code) override;
    void cleanup_before_exit() override;
    AppInfo app_info() const override { return config_.info; }

    std::expected<Window, std::string> build_window(const WindowOptions& options) override;
    std::optional<Window> get_window(std::string_view label) override;
    std::vector<Window> windows() override;
    void reload_view(std::string_view label) override;
    std::expected<std::vector<MonitorInfo>, std::string> monitors() override;
    std::expected<MonitorInfo, std::string> primary_monitor() override;

    std::expected<void, std::string> create_tray(TrayIconSpec request) override;
    bool remove_tray(std::string_view id) override;

    std::expected<void, std::string> open_url(std::string_view url) override;

    // ---- used by App and the built-in commands ----
    void start(std::unique_ptr<InstanceGuard> guard);
    int run(const RunEventHandler& on_event);
    // Destroys the windows and tray icons that are left and stops the single-instance
    // listener; called when the App goes away.
    void shut_down();
    const AppConfig& config() const { return config_; }
    EventLoop& loop() { return loop_; }
    Runtime& runtime() { return runtime_; }
    ShellHandle handle() { return ShellHandle(shared_from_this()); }
    std::string single_instance_error;

    // Host callbacks, moved to the main thread.
    void on_host_request(HostRequest request);
    void on_host_page_load(const std::string& label, PageLoad kind);

private:
    struct WindowRecord {
        std::string label;
        platform::HWND hwnd;
        PageLoadHandler on_page_load;
        WindowEventHandler on_window_event;
    };
    struct TrayRecord {
        std::string id;
        platform::UINT uid = 0;
        std::vector<std::string> item_ids;  // item uid n is item_ids[n - 1]
        std::function<void(const ShellHandle&, const std::string&)> on_menu;
    };

    std::expected<Window, std::string> build_window_here(const WindowOptions& options);
    // What a window's procedure needs from its build before its record exists: the first
    // messages (WM_GETMINMAXINFO, WM_NCCALCSIZE) come during its creation.
    struct FrameRules {
        int band = 0;                       // the sizing band of a resizable window without decorations
        int min_width = 0, min_height = 0;  // physical pixels, of the client area
    };
    platform::LRESULT window_proc(const std::string& label, const FrameRules& frame, platform::HWND hwnd,
                                  platform::UINT msg, platform::WPARAM wparam, platform::LPARAM lparam);
    void window_event(const std::string& label, platform::HWND hwnd, WindowEvent event);
    std::shared_ptr<WindowRecord> record_of(std::string_view label) const;
    void handle_request(HostRequest request);
    void handle_request(Request request);
    Request make_request(HostRequest hr);
    // The off-main handler, taken from the config at start and dropped at shut-down.
    std::shared_ptr<const OffMainRequestHandler> off_main_handler() const;

    AppConfig config_;
    EventLoop loop_;
    Runtime runtime_;
    std::unique_ptr<InstanceGuard> instance_guard_;

    // Set once the setup step has returned (at once without one). Until then every request
    // waits in the main loop, which runs after the setup step: what the step starts (the
    // workers, their hooks) exists before any command runs, wherever it would run.
    std::atomic<bool> setup_done_{false};
    mutable std::mutex mutex_;  // windows_, trays_, off_main_
    std::shared_ptr<const OffMainRequestHandler> off_main_;
    std::vector<std::shared_ptr<WindowRecord>> windows_;
    std::vector<std::shared_ptr<TrayRecord>> trays_;
    platform::UINT next_tray_uid_ = 1;
};

}  // namespace kelvane::shell
