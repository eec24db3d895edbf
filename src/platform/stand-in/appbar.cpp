// Application desktop toolbars of the stand-in. The registrations live in appbars.json so
// that strips outlive the process that reserved them, as Explorer keeps them.
#include <algorithm>
#include <string>

#include "platform/appbar.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/off_screen.hpp"

namespace kelvane::platform {

using standin::detail::AppBarFile;
using standin::detail::FileLock;
using standin::detail::Tx;

namespace {

const char* message_name(DWORD m) {
    switch (m) {
    case ABM_NEW: return "ABM_NEW";
    case ABM_REMOVE: return "ABM_REMOVE";
    case ABM_QUERYPOS: return "ABM_QUERYPOS";
    case ABM_SETPOS: return "ABM_SETPOS";
    case ABM_GETSTATE: return "ABM_GETSTATE";
    case ABM_GETTASKBARPOS: return "ABM_GETTASKBARPOS";
    case ABM_ACTIVATE: return "ABM_ACTIVATE";
    case ABM_GETAUTOHIDEBAR: return "ABM_GETAUTOHIDEBAR";
    case ABM_SETAUTOHIDEBAR: return "ABM_SETAUTOHIDEBAR";
    case ABM_WINDOWPOSCHANGED: return "ABM_WINDOWPOSCHANGED";
    case ABM_SETSTATE: return "ABM_SETSTATE";
    default: return "ABM_UNKNOWN";
    }
}

UINT edge_of(standin::TaskbarEdge e) {
    switch (e) {
    case standin::TaskbarEdge::Top: return ABE_TOP;
    case standin::TaskbarEdge::Left: return ABE_LEFT;
    case standin::TaskbarEdge::Right: return ABE_RIGHT;
    default: return ABE_BOTTOM;
    }
}

void clip_by(RECT& rc, const RECT& strip, UINT edge) {
    switch (edge) {
    case ABE_TOP: rc.top = std::max(rc.top, strip.bottom); break;
    case ABE_BOTTOM: rc.bottom = std::min(rc.bottom, strip.top); break;
    case ABE_LEFT: rc.left = std::max(rc.left, strip.right); break;
    case ABE_RIGHT: rc.right = std::min(rc.right, strip.left); break;
    default: break;
    }
}

// Moves the proposed strip of bar `index` off the taskbar and off the strips of the bars
// registered before it on the same monitor.
void adjust(Tx& tx, const AppBarFile& f, std::size_t index, UINT edge, RECT& rc) {
    auto& md = tx.md;
    if (md.monitors.empty()) return;
    const std::size_t mi = monitor_index_from_rect(md, rc, nullptr);
    const auto& cfg = md.monitors[mi].cfg;
    if (md.explorer_running && cfg.taskbar != standin::TaskbarEdge::None)
        clip_by(rc, standin::detail::taskbar_rect(cfg), edge_of(cfg.taskbar));
    for (std::size_t j = 0; j < index && j < f.bars.size(); ++j) {
        const auto& b = f.bars[j];
        if (!b.rect || !b.edge) continue;
        if (monitor_index_from_rect(md, *b.rect, nullptr) != mi) continue;
        clip_by(rc, *b.rect, *b.edge);
    }
    // A strip pushed past its far side collapses onto the edge it was pushed to.
    if (rc.bottom < rc.top) {
        if (edge == ABE_BOTTOM)
            rc.top = rc.bottom;
        else
            rc.bottom = rc.top;
    }
    if (rc.right < rc.left) {
        if (edge == ABE_RIGHT)
            rc.left = rc.right;
        else
            rc.right = rc.left;
    }
}

void notify_others(Tx& tx, const AppBarFile& f, std::uintptr_t except, WPARAM code) {
    for (const auto& b : f.bars) {
        if (b.pid != tx.md.self_pid || b.hwnd == except) continue;
        post_window_message(tx, HWND{b.hwnd}, b.callback, code, 0);
    }
}

}  // namespace

UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA& d) {
    if (windows_off_screen() && appbar_own_message(message)) return 1;
    Tx tx;
    auto& md = tx.md;
    record_call_locked(tx, "SHAppBarMessage",
                       {message_name(message), std::to_string(d.hWnd.value), std::to_string(d.uCallbackMessage),
                        std::to_string(d.uEdge), std::to_string(d.rc.left), std::to_string(d.rc.top),
                        std::to_string(d.rc.right), std::to_string(d.rc.bottom), std::to_string(d.lParam)},
                       false);
    if (!md.explorer_running) return 0;  // nobody answers without Explorer
    FileLock lock(md, "appbars");
    AppBarFile f = read_appbars(md);
    // The strips of a copy that ended without removing them go now, for every copy to see.
    if (f.dropped) {
        write_appbars(md, f);
        f.dropped = 0;
    }
    const std::uintptr_t me = d.hWnd.value;
    auto it =
        std::find_if(f.bars.begin(), f.bars.end(), [&](const auto& b) { return b.pid == md.self_pid && b.hwnd == me; });
    const bool found = it != f.bars.end();
    const std::size_t index = static_cast<std::size_t>(it - f.bars.begin());

    switch (message) {
    case ABM_NEW: {
        if (found || !md.find(d.hWnd)) return 0;
        standin::detail::AppBarRec rec;
        rec.hwnd = me;
        rec.pid = md.self_pid;
        rec.callback = d.uCallbackMessage;
        f.bars.push_back(rec);
        write_appbars(md, f);
        tx.touch();
        return 1;
    }
    case ABM_REMOVE: {
        if (!found) return 1;
        const bool had_strip = it->rect.has_value();
        const auto before = work_areas(tx);
        f.bars.erase(it);
        write_appbars(md, f);
        tx.touch();
        if (had_strip) {
            notify_others(tx, f, me, ABN_POSCHANGED);
            after_work_area_change(tx, before);
        }
        return 1;
    }
    case ABM_QUERYPOS: {
        if (!found) return 0;
        adjust(tx, f, index, d.uEdge, d.rc);
        return 1;
    }
    case ABM_SETPOS: {
        if (!found) return 0;
        adjust(tx, f, index, d.uEdge, d.rc);
        const bool changed = it->rect != std::optional<RECT>(d.rc) || it->edge != std::optional<UINT>(d.uEdge);
        if (!changed) return 1;
        const auto before = work_areas(tx);
        it->rect = d.rc;
        it->edge = d.uEdge;
        write_appbars(md, f);
        tx.touch();
        notify_others(tx, f, me, ABN_POSCHANGED);
        after_work_area_change(tx, before);
        return 1;
    }
    case ABM_GETSTATE: return static_cast<UINT_PTR>(f.taskbar_state);
    case ABM_SETSTATE: {
        f.taskbar_state = d.lParam & (ABS_AUTOHIDE | ABS_ALWAYSONTOP);
        write_appbars(md, f);
        notify_others(tx, f, 0, ABN_STATECHANGE);
        return 1;
    }
    case ABM_GETTASKBARPOS: {
        for (const auto& m : md.monitors) {
            if (!m.cfg.primary) continue;
            d.rc = standin::detail::taskbar_rect(m.cfg);
            d.uEdge = edge_of(m.cfg.taskbar);
            return 1;
        }
        return 0;
    }
    case ABM_ACTIVATE:
    case ABM_WINDOWPOSCHANGED:
    case ABM_SETAUTOHIDEBAR: return 1;
    case ABM_GETAUTOHIDEBAR: return 0;
    default: return 0;
    }
}

}  // namespace kelvane::platform
