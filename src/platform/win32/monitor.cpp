// Monitors over user32 and shcore.
#include "platform/win32/common.hpp"

#include <shellscalingapi.h>

#include <cmath>

namespace kelvane::platform {

using namespace win32;

namespace {
BOOL CALLBACK collect(::HMONITOR m, HDC, LPRECT, LPARAM lp) {
    reinterpret_cast<std::vector<::HMONITOR>*>(lp)->push_back(m);
    return TRUE;
}
}  // namespace

std::vector<MonitorDesc> EnumDisplayMonitors() {
    std::vector<::HMONITOR> handles;
    ::EnumDisplayMonitors(nullptr, nullptr, collect, reinterpret_cast<LPARAM>(&handles));
    std::vector<MonitorDesc> out;
    for (::HMONITOR m : handles) {
        ::MONITORINFOEXW mi{};
        mi.cbSize = sizeof mi;
        if (!::GetMonitorInfoW(m, &mi)) continue;
        MonitorDesc d;
        d.handle = from_win(m);
        d.name = narrow(mi.szDevice, ::wcsnlen(mi.szDevice, CCHDEVICENAME));
        d.rcMonitor = from_win(mi.rcMonitor);
        d.rcWork = from_win(mi.rcWork);
        d.primary = (mi.dwFlags & MONITORINFOF_PRIMARY) != 0;
        d.dpi = GetDpiForMonitor(d.handle);
        if (d.dpi == 0) d.dpi = 96;
        d.scale = d.dpi / 96.0;
        out.push_back(std::move(d));
    }
    return out;
}

bool GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW& out) {
    ::MONITORINFOEXW mi{};
    mi.cbSize = sizeof mi;
    if (!::GetMonitorInfoW(to_win(monitor), &mi)) return false;
    out.rcMonitor = from_win(mi.rcMonitor);
    out.rcWork = from_win(mi.rcWork);
    out.dwFlags = mi.dwFlags;
    out.szDevice = narrow(mi.szDevice, ::wcsnlen(mi.szDevice, CCHDEVICENAME));
    return true;
}

UINT GetDpiForMonitor(HMONITOR monitor) {
    UINT x = 0, y = 0;
    if (FAILED(::GetDpiForMonitor(to_win(monitor), MDT_EFFECTIVE_DPI, &x, &y))) return 0;
    return x;
}

HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags) { return from_win(::MonitorFromWindow(to_win(hwnd), flags)); }

HMONITOR MonitorFromPoint(POINT pt, DWORD flags) { return from_win(::MonitorFromPoint(::POINT{pt.x, pt.y}, flags)); }

HMONITOR MonitorFromRect(const RECT& rc, DWORD flags) {
    ::RECT r = to_win(rc);
    return from_win(::MonitorFromRect(&r, flags));
}

RECT virtual_screen_rect() {
    const int x = ::GetSystemMetrics(SM_XVIRTUALSCREEN), y = ::GetSystemMetrics(SM_YVIRTUALSCREEN);
    return RECT{x, y, x + ::GetSystemMetrics(SM_CXVIRTUALSCREEN), y + ::GetSystemMetrics(SM_CYVIRTUALSCREEN)};
}

}  // namespace kelvane::platform
