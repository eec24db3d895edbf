#pragma once
// Application desktop toolbars (SHAppBarMessage).
//
// A registered bar may reserve a strip along one edge of a monitor with ABM_SETPOS; the
// strip is taken out of that monitor's work area. ABM_QUERYPOS and ABM_SETPOS move the
// proposed rectangle off the taskbar and off the strips of bars registered earlier on the
// same edge of the same monitor (bars stack outward from the edge in registration order).
// The shell posts the bar's callback message (APPBARDATA::uCallbackMessage) with an ABN_*
// notification in wParam to the bar's window:
//   ABN_POSCHANGED    - another bar's strip, the taskbar or the monitors changed;
//   ABN_FULLSCREENAPP - lParam 1 when a full-screen window became the foreground window on
//                       the bar's monitor, 0 when that ended.
// An Explorer restart forgets every registration and strip, then posts the message
// registered as "TaskbarCreated" (RegisterWindowMessageW) to every top-level window.
//
// Stand-in: registrations and strips live in a file under the stand-in root, so a strip
// left by a process that ended stays reserved for later processes (until an Explorer
// restart), as it does on Windows.
#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr DWORD ABM_NEW = 0x00;
inline constexpr DWORD ABM_REMOVE = 0x01;
inline constexpr DWORD ABM_QUERYPOS = 0x02;
inline constexpr DWORD ABM_SETPOS = 0x03;
inline constexpr DWORD ABM_GETSTATE = 0x04;
inline constexpr DWORD ABM_GETTASKBARPOS = 0x05;
inline constexpr DWORD ABM_ACTIVATE = 0x06;
inline constexpr DWORD ABM_GETAUTOHIDEBAR = 0x07;
inline constexpr DWORD ABM_SETAUTOHIDEBAR = 0x08;
inline constexpr DWORD ABM_WINDOWPOSCHANGED = 0x09;
inline constexpr DWORD ABM_SETSTATE = 0x0A;

inline constexpr WPARAM ABN_STATECHANGE = 0x0;
inline constexpr WPARAM ABN_POSCHANGED = 0x1;
inline constexpr WPARAM ABN_FULLSCREENAPP = 0x2;
inline constexpr WPARAM ABN_WINDOWARRANGE = 0x3;

inline constexpr UINT ABE_LEFT = 0;
inline constexpr UINT ABE_TOP = 1;
inline constexpr UINT ABE_RIGHT = 2;
inline constexpr UINT ABE_BOTTOM = 3;

inline constexpr LPARAM ABS_AUTOHIDE = 0x1;
inline constexpr LPARAM ABS_ALWAYSONTOP = 0x2;

// The same layout as Win32's APPBARDATA on x64 (48 bytes).
struct APPBARDATA {
    DWORD cbSize = sizeof(APPBARDATA);
    HWND hWnd;
    UINT uCallbackMessage = 0;
    UINT uEdge = 0;
    RECT rc;
    LPARAM lParam = 0;
};
static_assert(sizeof(APPBARDATA) == 48);

// Results as on Windows: ABM_NEW TRUE/FALSE (FALSE when already registered), ABM_REMOVE,
// ABM_QUERYPOS, ABM_SETPOS, ABM_ACTIVATE, ABM_WINDOWPOSCHANGED TRUE; ABM_QUERYPOS and
// ABM_SETPOS write the adjusted rectangle back into data.rc. ABM_GETSTATE the taskbar state,
// ABM_GETTASKBARPOS fills data.rc with the taskbar's rectangle.
UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA& data);

}  // namespace kelvane::platform
