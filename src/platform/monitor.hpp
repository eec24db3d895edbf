#pragma once
// Monitors: the list in the system's order, their rectangles and work areas in physical
// pixels, their scale, and which monitor a window or point is on.
//
// The work area is the monitor minus the taskbar and every strip reserved by a pinned
// application desktop toolbar (appbar.hpp). A change of the list, of a monitor's rectangle
// or of its scale sends WM_DISPLAYCHANGE to every top-level window; a change of a work area
// sends WM_SETTINGCHANGE with SPI_SETWORKAREA.
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr DWORD MONITOR_DEFAULTTONULL = 0;
inline constexpr DWORD MONITOR_DEFAULTTOPRIMARY = 1;
inline constexpr DWORD MONITOR_DEFAULTTONEAREST = 2;
inline constexpr DWORD MONITORINFOF_PRIMARY = 1;

// GetMonitorInfoW's MONITORINFOEXW with the text in UTF-8.
struct MONITORINFOEXW {
    RECT rcMonitor;
    RECT rcWork;
    DWORD dwFlags = 0;     // MONITORINFOF_PRIMARY
    std::string szDevice;  // e.g. \\.\DISPLAY1
};

// One monitor as EnumDisplayMonitors lists it, with its effective DPI.
struct MonitorDesc {
    HMONITOR handle;
    std::string name;  // device name, e.g. \\.\DISPLAY1
    RECT rcMonitor;
    RECT rcWork;
    bool primary = false;
    UINT dpi = 96;       // effective DPI (GetDpiForMonitor MDT_EFFECTIVE_DPI)
    double scale = 1.0;  // dpi / 96
};

// All monitors in the system's order. Empty only if the system reports none.
std::vector<MonitorDesc> EnumDisplayMonitors();
bool GetMonitorInfoW(HMONITOR monitor, MONITORINFOEXW& out);
// Effective DPI of the monitor, 0 on failure.
UINT GetDpiForMonitor(HMONITOR monitor);
// The monitor with the largest overlap with the window (nearest when none overlaps).
HMONITOR MonitorFromWindow(HWND hwnd, DWORD flags);
HMONITOR MonitorFromPoint(POINT pt, DWORD flags);
HMONITOR MonitorFromRect(const RECT& rc, DWORD flags);

// The bounding rectangle of all monitors (SM_XVIRTUALSCREEN ... SM_CYVIRTUALSCREEN).
RECT virtual_screen_rect();

}  // namespace kelvane::platform
