/*
 * Works out which desktop windows are hidden behind a single window of another process and tells
 * their pages. Each pass gathers the candidate rectangles once, tests every desktop window against
 * them and compares the answer with the map in desk_state(). Only a first or changed answer is
 * logged and emitted. desk_covered reads the same map under the same lock, so it may be called
 * from other threads while cover_watch runs.
 */
#include "desk/cover.hpp"

#include <array>
#include <chrono>
#include <thread>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "desk/desk_state.hpp"
#include "platform/dwm.hpp"
#include "platform/process.hpp"
#include "platform/window.hpp"

namespace kelvane::desk {

namespace pf = kelvane::platform;

base::Guarded<std::map<std::string, bool>>& cover_state() { return desk_state().covered; }

// Every path returns true because false would stop EnumWindows and leave later windows
// uncollected.
bool collect_cover_rect(pf::HWND hwnd, pf::DWORD own_pid, std::vector<pf::RECT>& rects) {
    if (!pf::IsWindowVisible(hwnd) || pf::IsIconic(hwnd)) return true;
    const auto ex = static_cast<pf::DWORD>(pf::GetWindowLongPtrW(hwnd, pf::GWL_EXSTYLE));
    if (ex & (pf::WS_EX_NOACTIVATE | pf::WS_EX_TOOLWINDOW | pf::WS_EX_TRANSPARENT)) return true;
    pf::DWORD pid = 0;
    pf::GetWindowThreadProcessId(hwnd, &pid);
    if (pid == own_pid) return true;
    // A failing query counts as not cloaked.
    if (auto cloaked = pf::DwmGetWindowAttribute(hwnd, pf::DWMWA_CLOAKED); cloaked && *cloaked != 0) return true;
    static constexpr std::array<std::string_view, 4> kShell = {"Shell_TrayWnd", "Shell_SecondaryTrayWnd", "Progman",
                                                               "WorkerW"};
    const std::string cls = pf::GetClassNameW(hwnd, 65);
    for (std::string_view s : kShell)
        if (cls == s) return true;
    pf::RECT r;
    if (pf::GetWindowRect(hwnd, r)) rects.push_back(r);
    return true;
}

// One rectangle must hold the window alone: two half-screen windows side by side do not count. A
// window at 0,0 to 1920,1040 is covered by one at -8,-8 to 1928,1048, and equal edges count as
// covered.
bool is_covered(const pf::RECT& w, const std::vector<pf::RECT>& rects) {
    for (const pf::RECT& r : rects)
        if (r.left <= w.left && r.top <= w.top && r.right >= w.right && r.bottom >= w.bottom) return true;
    return false;
}

void cover_pass(const shell::ShellHandle& app, pf::DWORD own_pid) {
    std::vector<pf::RECT> rects;
    pf::EnumWindows([&](pf::HWND h) { return collect_cover_rect(h, own_pid, rects); });
    for (const shell::Window& w : app.windows()) {
        if (!w.label().starts_with("desktop-")) continue;
        auto hwnd = w.hwnd();
        if (!hwnd) continue;
        pf::RECT r;
        if (!pf::GetWindowRect(*hwnd, r)) continue;
        const bool covered = is_covered(r, rects);
        // The lock is held only while the map is updated; the logging and the emit come after it
        // is released.
        const bool changed = cover_state().with([&](std::map<std::string, bool>& m) {
            // A label seen for the first time counts as changed even when it is not covered, so
            // each page gets an initial state. Later, exchange stores the new value and returns
            // the old one for the comparison.
            auto [it, fresh] = m.try_emplace(w.label(), covered);
            if (fresh) return true;
            return std::exchange(it->second, covered) != covered;
        });
        if (!changed) continue;
        base::diag("cover", w.label() + " covered=" + (covered ? "true" : "false"));
        w.emit("desk:covered", covered);
    }
}

void cover_watch(shell::ShellHandle app) {
    const pf::DWORD own_pid = pf::GetCurrentProcessId();
    for (;;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        cover_pass(app, own_pid);
    }
}

bool desk_covered(const std::string& label) {
    return cover_state().with([&](const std::map<std::string, bool>& m) {
        auto it = m.find(label);
        return it != m.end() && it->second;
    });
}

}  // namespace kelvane::desk
