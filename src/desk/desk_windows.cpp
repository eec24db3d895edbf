/*
 * Creates the program's overlay windows and holds the desktop ones just above Explorer's desktop,
 * beneath ordinary windows. create_desktop_windows makes one per monitor, lists it and subclasses
 * it; from then on desk_window_subclass rewrites each requested z-order change, so
 * restack_desk_windows only has to ask for a move. zorder_guard repeats that request after the
 * desktop comes to the foreground. The floating windows are topmost and stay outside both the list
 * and the subclass.
 */
#include "desk/desk_windows.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "desk/desk_state.hpp"
#include "desk/hit_state.hpp"
#include "state/monitor_list.hpp"
#include "desk/overlay.hpp"
#include "shell/overlay.hpp"
#include "platform/window.hpp"

namespace kelvane::desk {

namespace pf = kelvane::platform;

namespace {

// SHELLDLL_DefView is the window that holds the desktop icons, so its parent is the host to stack
// against.
bool has_defview_child(pf::HWND hwnd) {
    return static_cast<bool>(pf::FindWindowExW(hwnd, pf::HWND{}, "SHELLDLL_DefView"));
}

// Builds one overlay window for a monitor and gives it the overlay styles.
std::expected<shell::Window, std::string> build_overlay(const shell::ShellHandle& app, const std::string& label,
                                                        const shell::MonitorInfo& m, pf::HWND& hwnd) {
    auto window = shell::build_overlay_window(app, label, m, overlay_page_load(app)).build(app);
    if (!window) return std::unexpected(window.error());
    auto handle = window->hwnd();
    if (!handle) return std::unexpected(handle.error());
    hwnd = *handle;
    apply_overlay_styles(hwnd);
    return window;
}

}  // namespace

// Returns a copy, so callers can move windows without holding the lock; moving one runs the
// subclass, which takes the same lock.
std::vector<pf::HWND> desk_window_list() { return desk_state().windows.get(); }

void desk_window_list_append(pf::HWND hwnd) {
    desk_state().windows.with([&](std::vector<pf::HWND>& list) { list.push_back(hwnd); });
}

void apply_overlay_styles(pf::HWND hwnd) {
    pf::update_ex_style(hwnd, pf::WS_EX_NOACTIVATE | pf::WS_EX_TOOLWINDOW, pf::WS_EX_APPWINDOW);
    // The window must be layered before its alpha can be set; 255 keeps it fully opaque.
    pf::update_ex_style(hwnd, pf::WS_EX_LAYERED, 0);
    pf::SetLayeredWindowAttributes(hwnd, 0, 255, pf::LWA_ALPHA);
    pf::update_ex_style(hwnd, pf::WS_EX_TRANSPARENT, 0);
}

// Clicks never activate the window, and every z-order change is redirected to the place just above
// the desktop host, whatever position the caller asked for.
pf::LRESULT desk_window_subclass(pf::HWND hwnd, pf::UINT msg, pf::WPARAM wparam, pf::LPARAM lparam, pf::UINT_PTR,
                                 pf::DWORD_PTR) {
    if (msg == pf::WM_MOUSEACTIVATE) return pf::MA_NOACTIVATE;
    if (msg == pf::WM_WINDOWPOSCHANGING && lparam != 0) {
        auto* pos = reinterpret_cast<pf::WINDOWPOS*>(lparam);
        // With SWP_NOZORDER the call is a pure move or resize, and hwndInsertAfter is ignored.
        if (!(pos->flags & pf::SWP_NOZORDER)) {
            const pf::HWND host = find_desktop_host();
            if (!host) {
                // Without a host there is nothing to stack against, so the window goes below
                // everything else.
                pos->hwndInsertAfter = pf::HWND_BOTTOM;
            } else {
                const auto desks = desk_window_list();
                pf::HWND above = pf::GetWindow(host, pf::GW_HWNDPREV);
                // Walks upwards past our own windows, including the one being moved, which must
                // not be inserted after itself. With Editor, desktop-1, desktop-0, Progman from
                // top to bottom, the walk ends at Editor and the window goes directly below it.
                while (above && std::find(desks.begin(), desks.end(), above) != desks.end())
                    above = pf::GetWindow(above, pf::GW_HWNDPREV);
                // With nothing but topmost windows higher up, HWND_TOP puts the window at the head
                // of the ordinary ones, and following a topmost window is avoided.
                if (!above ||
                    (static_cast<pf::DWORD>(pf::GetWindowLongPtrW(above, pf::GWL_EXSTYLE)) & pf::WS_EX_TOPMOST))
                    pos->hwndInsertAfter = pf::HWND_TOP;
                else
                    pos->hwndInsertAfter = above;
            }
        }
    }
    return pf::DefSubclassProc(hwnd, msg, wparam, lparam);
}

// The icons' view sits either in Progman or in one of the WorkerW windows, so Progman is tried
// first and the first matching WorkerW otherwise. The result is a null handle when neither has it.
pf::HWND find_desktop_host() {
    if (pf::HWND progman = pf::FindWindowW("Progman"); progman && has_defview_child(progman)) return progman;
    pf::HWND found;
    pf::EnumWindows([&](pf::HWND hwnd) {
        if (pf::GetClassNameW(hwnd) == "WorkerW" && has_defview_child(hwnd)) {
            found = hwnd;
            return false;
        }
        return true;
    });
    return found;
}

void restack_desk_windows() {
    // HWND_TOP is only a placeholder: leaving out SWP_NOZORDER makes the subclass choose the real
    // position.
    for (pf::HWND hwnd : desk_window_list())
        pf::SetWindowPos(hwnd, pf::HWND_TOP, 0, 0, 0, 0, pf::SWP_NOACTIVATE | pf::SWP_NOMOVE | pf::SWP_NOSIZE);
}

// Looks down the z-order from the host. An ordinary window below it means the desktop has come in
// front: with Progman above Editor the answer is true, with only our windows, hidden, minimised or
// tool windows below it is false.
bool desktop_host_raised() {
    const pf::HWND host = find_desktop_host();
    if (!host) return false;
    const auto desks = desk_window_list();
    for (pf::HWND w = pf::GetWindow(host, pf::GW_HWNDNEXT); w; w = pf::GetWindow(w, pf::GW_HWNDNEXT)) {
        if (std::find(desks.begin(), desks.end(), w) != desks.end()) continue;
        if (!pf::IsWindowVisible(w) || pf::IsIconic(w)) continue;
        if (static_cast<pf::DWORD>(pf::GetWindowLongPtrW(w, pf::GWL_EXSTYLE)) & pf::WS_EX_TOOLWINDOW) continue;
        return true;
    }
    return false;
}

// Blocks the calling thread for at least 420 ms, since the second sleep of 300 ms follows the
// first of 120 ms.
void zorder_guard() {
    for (int delay : {120, 300}) {
        std::this_thread::sleep_for(std::chrono::milliseconds(delay));
        const bool raised = desktop_host_raised();
        base::diag("zorder",
                   "desktop foreground +" + std::to_string(delay) + "ms raised=" + (raised ? "true" : "false"));
        // At the first check the windows are restacked only if the host is not raised; the last
        // check restacks them in either case.
        if (delay == 300 || !raised) restack_desk_windows();
    }
}

// Stops at the first failure and leaves the windows made so far in place. The missing HitState is
// checked first, so that error creates no window.
std::expected<void, std::string> create_desktop_windows(const shell::ShellHandle& app) {
    auto hits = app.state<HitState>();
    if (!hits) return std::unexpected(std::string("the shared HitState is not registered"));
    auto monitors = app.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        const auto& m = (*monitors)[i];
        const std::string label = "desktop-" + std::to_string(i);
        pf::HWND hwnd;
        auto window = build_overlay(app, label, m, hwnd);
        if (!window) return std::unexpected(window.error());
        const auto& wa = m.work_area;
        pf::SetWindowPos(hwnd, pf::HWND{}, wa.position.x, wa.position.y, wa.size.width, wa.size.height,
                         pf::SWP_NOZORDER | pf::SWP_NOACTIVATE);
        // The window must be in the list before it is restacked: the restack goes through the
        // list, and the subclass uses it to skip our own windows.
        desk_window_list_append(hwnd);
        pf::SetWindowSubclass(hwnd, desk_window_subclass, kDeskSubclassId, 0);
        restack_desk_windows();
        hit_state_insert(*hits, label, hwnd, wa.position.x, wa.position.y);
        pf::ShowWindow(hwnd, pf::SW_SHOWNOACTIVATE);
    }
    return {};
}

// Collects the keys of monitors with at least one placed widget whose options have "top" set to
// true. With widgets {"0,0": [{"id": "a"}]} and options {"a": {"top": true}} the result is
// ["0,0"]. Entries of the wrong type, such as "top": 1, count as not set.
std::vector<std::string> float_monitor_keys(const state::Settings& settings) {
    std::vector<std::string> keys;
    const base::Json& opts = settings.widget_opts;
    for (const auto& [key, placements] : settings.widgets) {
        const bool needs = std::any_of(placements.begin(), placements.end(), [&](const base::Json& p) {
            if (!p.is_object()) return false;
            auto id = p.find("id");
            if (id == p.end() || !id->is_string() || !opts.is_object()) return false;
            auto opt = opts.find(id->get<std::string>());
            if (opt == opts.end() || !opt->is_object()) return false;
            auto top = opt->find("top");
            return top != opt->end() && top->is_boolean() && top->get<bool>();
        });
        if (needs) keys.push_back(key);
    }
    return keys;
}

// Can be called repeatedly: a monitor whose float window exists is skipped, and windows whose key
// is gone from the list are not closed here.
std::expected<void, std::string> ensure_float_windows(const shell::ShellHandle& app,
                                                      const std::vector<std::string>& keys) {
    if (keys.empty()) return {};
    auto monitors = app.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    auto hits = app.state<HitState>();
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        const auto& m = (*monitors)[i];
        // The key comes from the monitor's own corner, not its work area, which a taskbar at the
        // top or left would shift.
        if (std::find(keys.begin(), keys.end(), state::monitor_key(m.position.x, m.position.y)) == keys.end()) continue;
        const std::string label = "float-" + std::to_string(i);
        if (app.get_window(label)) continue;
        pf::HWND hwnd;
        auto window = build_overlay(app, label, m, hwnd);
        if (!window) return std::unexpected(window.error());
        const auto& wa = m.work_area;
        // SWP_NOZORDER is left out here, because with it HWND_TOPMOST would have no effect.
        pf::SetWindowPos(hwnd, pf::HWND_TOPMOST, wa.position.x, wa.position.y, wa.size.width, wa.size.height,
                         pf::SWP_NOACTIVATE);
        // Unlike the desktop windows, a float window is still created when no HitState is
        // registered; it is just not entered there.
        if (hits) hit_state_insert(*hits, label, hwnd, wa.position.x, wa.position.y);
        pf::ShowWindow(hwnd, pf::SW_SHOWNOACTIVATE);
    }
    return {};
}

}  // namespace kelvane::desk
