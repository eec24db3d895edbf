// Monitors of the stand-in, from monitors.json, with work areas after the taskbar and the
// reserved app-bar strips.
#include <algorithm>
#include <cmath>

#include "platform/monitor.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

using standin::detail::Tx;

namespace {

UINT dpi_of(double scale) { return static_cast<UINT>(std::lround(96.0 * scale)); }

HMONITOR pick(Tx& tx, std::size_t idx, bool overlaps, DWORD flags) {
    auto& mons = tx.md.monitors;
    if (mons.empty()) return HMONITOR{};
    if (!overlaps) {
        if (flags == MONITOR_DEFAULTTONULL) return HMONITOR{};
        if (flags == MONITOR_DEFAULTTOPRIMARY) {
            for (const auto& m : mons)
                if (m.cfg.primary) return m.h;
        }
    }
    return idx < mons.size() ? mons[idx].h : HMONITOR{};
}

}  // namespace

std::vector<MonitorDesc> EnumDisplayMonitors() {
    Tx tx;
    auto wa = work_areas(tx);
    std::vector<MonitorDesc> out;
    for (std::size_t i = 0; i < tx.md.monitors.size(); ++i) {
        const auto& m = tx.md.monitors[i];
        MonitorDesc d;
        d.handle = m.h;
        d.name = m.cfg.name;
        d.rcMonitor = m.cfg.rect;
        d.rcWork = wa[i];
        d.primary = m.cfg.primary;
        d.dpi = dpi_of(m.cfg.scale);
        d.scale = m.cfg.scale;
        out.push_back(std::move(d));
    }
    return out;
}

bool GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW& out) {
    Tx tx;
    auto& mons = tx.md.monitors;
    for (std::size_t i = 0; i < mons.size(); ++i) {
        if (mons[i].h != monitor) continue;
        auto wa = work_areas(tx);
        out.rcMonitor = mons[i].cfg.rect;
        out.rcWork = wa[i];
        out.dwFlags = mons[i].cfg.primary ? MONITORINFOF_PRIMARY : 0;
        out.szDevice = mons[i].cfg.name;
        return true;
    }
    return false;
}

UINT GetDpiForMonitor(HMONITOR monitor) {
    Tx tx;
    for (const auto& m : tx.md.monitors)
        if (m.h == monitor) return dpi_of(m.cfg.scale);
    return 0;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) {
    Tx tx;
    auto* w = tx.md.find(hwnd);
    if (!w) return flags == MONITOR_DEFAULTTONULL ? HMONITOR{} : pick(tx, SIZE_MAX, false, MONITOR_DEFAULTTOPRIMARY);
    RECT r = w->rect;
    if (r.right <= r.left) r.right = r.left + 1;
    if (r.bottom <= r.top) r.bottom = r.top + 1;
    bool overlaps = false;
    auto idx = monitor_index_from_rect(tx.md, r, &overlaps);
    return pick(tx, idx, overlaps, flags);
}

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) {
    Tx tx;
    bool overlaps = false;
    auto idx = monitor_index_from_rect(tx.md, RECT{pt.x, pt.y, pt.x + 1, pt.y + 1}, &overlaps);
    return pick(tx, idx, overlaps, flags);
}

HMONITOR MonitorFromRect(const RECT& rc, DWORD flags) {
    Tx tx;
    bool overlaps = false;
    auto idx = monitor_index_from_rect(tx.md, rc, &overlaps);
    return pick(tx, idx, overlaps, flags);
}

RECT virtual_screen_rect() {
    Tx tx;
    auto& mons = tx.md.monitors;
    if (mons.empty()) return RECT{};
    RECT r = mons.front().cfg.rect;
    for (const auto& m : mons) {
        r.left = std::min(r.left, m.cfg.rect.left);
        r.top = std::min(r.top, m.cfg.rect.top);
        r.right = std::max(r.right, m.cfg.rect.right);
        r.bottom = std::max(r.bottom, m.cfg.rect.bottom);
    }
    return r;
}

}  // namespace kelvane::platform
