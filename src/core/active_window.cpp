/*
 * Follows the foreground window and publishes its title, executable and name to the app bars.
 * System hooks call on_foreground_event, which puts the desk windows back in order and passes the
 * window on to publish_active_window. That function filters the window, compares it with the last
 * published state and sends a value to each bar. The shell handle and the last state sit in one
 * guarded global, because the hook callback has no argument to carry them.
 */
#include "core/active_window.hpp"

#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bar/app_bars.hpp"
#include "base/guarded.hpp"
#include "base/text.hpp"
#include "base/windows_path.hpp"
#include "desk/desk_windows.hpp"
#include "shell/spawn.hpp"
#include "platform/hooks.hpp"
#include "platform/monitor.hpp"
#include "platform/process.hpp"
#include "platform/window.hpp"
#include "state/hub.hpp"

namespace kelvane::core {

namespace {

namespace pf = platform;

// A window's title is read into a buffer of 512 units, terminator included.
constexpr int kTitleBufferUnits = 512;
constexpr std::chrono::milliseconds kRestackAgain{250};

// The state last sent out. An empty `info` means the widget was cleared, while an empty
// Tracking::last means nothing has been published yet.
struct Published {
    std::optional<ActiveWindowInfo> info;
    pf::RECT monitor;
};

// The hooks' callback is a plain function of the platform's, so the handle is kept here.
struct Tracking {
    std::optional<shell::ShellHandle> shell;
    std::optional<Published> last;
    detail::DeferredRunner runner;
};
base::Guarded<Tracking> g_tracking;

// Returns a copy, so callers use the handle without holding the lock.
std::optional<shell::ShellHandle> stored_shell() {
    return g_tracking.with([](const Tracking& t) { return t.shell; });
}

// The runner is copied out and called after the lock is released, so the work may itself use
// g_tracking. Without a runner the work goes to a detached task that first sleeps for the delay.
void run_deferred(std::string name, std::chrono::milliseconds delay, std::function<void()> work) {
    detail::DeferredRunner runner = g_tracking.with([](const Tracking& t) { return t.runner; });
    if (runner) {
        runner(delay, std::move(work));
        return;
    }
    shell::spawn_detached(std::move(name), [delay, work = std::move(work)] {
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        work();
    });
}

}  // namespace

// The shell is stored before the hooks are set, since publish_active_window does nothing without
// it. The closing call shows the window that is already in front, for which no event would come.
// On Windows, out-of-context events reach the installing thread through its message loop, so that
// thread must keep pumping messages.
void install_foreground_hooks(const shell::ShellHandle& app) {
    g_tracking.with([&](Tracking& t) {
        if (!t.shell) t.shell = app;
    });
    // The hook handles are not kept: the hooks live as long as the process.
    pf::SetWinEventHook(pf::EVENT_SYSTEM_FOREGROUND, pf::EVENT_SYSTEM_FOREGROUND, &on_foreground_event, 0, 0,
                        pf::WINEVENT_OUTOFCONTEXT);
    pf::SetWinEventHook(pf::EVENT_OBJECT_NAMECHANGE, pf::EVENT_OBJECT_NAMECHANGE, &on_foreground_event, 0, 0,
                        pf::WINEVENT_OUTOFCONTEXT | pf::WINEVENT_SKIPOWNPROCESS);
    publish_active_window(pf::GetForegroundWindow());
}

void on_foreground_event(pf::HWINEVENTHOOK, pf::DWORD event, pf::HWND hwnd, pf::LONG id_object, pf::LONG id_child,
                         pf::DWORD, pf::DWORD) {
    if (event == pf::EVENT_OBJECT_NAMECHANGE) {
        // Only the title of the foreground window itself, not of objects inside windows.
        if (id_object == pf::OBJID_WINDOW && id_child == pf::CHILDID_SELF && hwnd && hwnd == pf::GetForegroundWindow())
            publish_active_window(hwnd);
        return;
    }
    if (event != pf::EVENT_SYSTEM_FOREGROUND) return;
    // When the desktop host itself comes to the front, only the guard runs, outside this callback.
    // For another window the desk windows are restacked at once and a second time 250 ms later.
    const pf::HWND host = desk::find_desktop_host();
    if (host && hwnd == host) {
        run_deferred("zorder-guard", std::chrono::milliseconds{0}, [] { desk::zorder_guard(); });
    } else {
        desk::restack_desk_windows();
        run_deferred("desk-restack", kRestackAgain, [] { desk::restack_desk_windows(); });
    }
    publish_active_window(hwnd);
}

void publish_active_window(pf::HWND hwnd) {
    auto app = stored_shell();
    if (!app) return;
    pf::DWORD pid = 0;
    pf::GetWindowThreadProcessId(hwnd, &pid);
    // The bars, the popup and every other window of ours never show in the widget.
    if (pid == pf::GetCurrentProcessId()) return;
    // Without a readable image path the function returns early, so the bars keep what they showed
    // before.
    auto exe = platform::process_image_path(pid);
    if (!exe) return;

    ActiveWindowInfo info{pf::GetWindowTextW(hwnd, kTitleBufferUnits), std::move(*exe), {}};
    // Taken from info.exe, because *exe has been moved from by now.
    info.name = std::string(base::path_stem(info.exe));
    std::optional<ActiveWindowInfo> shown;
    // File Explorer, the taskbar and the desktop itself clear the widget.
    if (!base::ascii_iequals(info.name, "explorer") && info.title != "Program Manager") shown = std::move(info);

    pf::RECT monitor{};
    pf::MONITORINFOEXW mi;
    if (pf::GetMonitorInfoW(pf::MonitorFromWindow(hwnd, pf::MONITOR_DEFAULTTONEAREST), mi)) monitor = mi.rcMonitor;

    // Comparing and storing happen under one lock, so two calls with the same state cannot both
    // publish it. A changed title or monitor alone counts as new.
    const bool unchanged = g_tracking.with([&](Tracking& t) {
        if (t.last && t.last->info == shown && t.last->monitor == monitor) return true;
        t.last = Published{shown, monitor};
        return false;
    });
    if (unchanged) return;

    for (const auto& bar : bar::snapshot_app_bars()) {
        // Bars on other monitors are sent null, not skipped, which clears what they showed
        // earlier. With a window on the first of two monitors, the first bar gets its title and
        // the second gets null.
        base::Json value = nullptr;
        if (shown && bar.monitor == monitor)
            value = base::Json{{"title", shown->title}, {"exe", shown->exe}, {"name", shown->name}};
        state::hub_publish(*app, "active-window:" + bar.label, value);
    }
}

namespace detail {

// Clearing the shell lets the next install store a new one, and clearing `last` makes the next
// publish go out even if nothing changed. The runner is kept.
void active_window_reset_for_tests() {
    g_tracking.with([](Tracking& t) {
        t.shell.reset();
        t.last.reset();
    });
}

void set_deferred_runner_for_tests(DeferredRunner runner) {
    g_tracking.with([&](Tracking& t) { t.runner = std::move(runner); });
}

}  // namespace detail

}  // namespace kelvane::core
