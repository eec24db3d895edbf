#pragma once
// Basic Win32 types, handles and constants of the platform seam.
//
// Every platform header declares its operations in kelvane::platform with the Win32 names
// and numeric constants, so subsystem code reads like the Win32 calls it stands for. Two
// backends implement them: the stand-in desktop (platform/stand-in, Linux) and the real
// Win32 calls (platform/win32, the mingw build). Texts are UTF-8 std::string on our side;
// the Win32 backend converts to UTF-16 at the call.
//
// Handles are small value types (HWND, HMONITOR, HWINEVENTHOOK, HKEY): `HWND{}` is null,
// `if (hwnd)` tests for non-null, they compare and hash, and `.value` is the raw number
// (the same bits as the real Win32 handle on Windows).
//
// Functions that exist in A and W forms carry the W name (GetWindowTextW, SendMessageW, ...),
// so no <windows.h> macro can rename them inside the Win32 backend.
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>

namespace kelvane::platform {

using BYTE = std::uint8_t;
using WORD = std::uint16_t;
using UINT = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;
using LONG_PTR = std::intptr_t;
using UINT_PTR = std::uintptr_t;
using ULONG_PTR = std::uintptr_t;
using DWORD_PTR = std::uintptr_t;
using COLORREF = DWORD;
using LSTATUS = LONG;
using HRESULT = LONG;

template <class Tag>
struct Handle {
    std::uintptr_t value = 0;
    constexpr Handle() = default;
    constexpr explicit Handle(std::uintptr_t v) : value(v) {}
    constexpr explicit operator bool() const { return value != 0; }
    constexpr auto operator<=>(const Handle&) const = default;
};

struct HwndTag;
struct HmonitorTag;
struct HookTag;
struct HkeyTag;
using HWND = Handle<HwndTag>;
using HMONITOR = Handle<HmonitorTag>;
using HWINEVENTHOOK = Handle<HookTag>;
using HKEY = Handle<HkeyTag>;

struct RECT {
    LONG left = 0, top = 0, right = 0, bottom = 0;
    constexpr bool operator==(const RECT&) const = default;
    constexpr LONG width() const { return right - left; }
    constexpr LONG height() const { return bottom - top; }
};
struct POINT {
    LONG x = 0, y = 0;
    constexpr bool operator==(const POINT&) const = default;
};
struct SIZE {
    LONG cx = 0, cy = 0;
    constexpr bool operator==(const SIZE&) const = default;
};

// The same layout as Win32's WINDOWPOS: lParam of WM_WINDOWPOSCHANGING/CHANGED points at one.
// A WM_WINDOWPOSCHANGING handler may change it (insert-after, position, flags) before it applies.
struct WINDOWPOS {
    HWND hwnd;
    HWND hwndInsertAfter;
    int x = 0, y = 0, cx = 0, cy = 0;
    UINT flags = 0;
};

// ---- special insert-after values of SetWindowPos ----
inline constexpr HWND HWND_TOP{0};
inline constexpr HWND HWND_BOTTOM{1};
inline constexpr HWND HWND_TOPMOST{static_cast<std::uintptr_t>(-1)};
inline constexpr HWND HWND_NOTOPMOST{static_cast<std::uintptr_t>(-2)};
inline constexpr HWND HWND_BROADCAST{0xFFFF};

// ---- window styles ----
inline constexpr DWORD WS_OVERLAPPED = 0x00000000;
inline constexpr DWORD WS_POPUP = 0x80000000;
inline constexpr DWORD WS_CHILD = 0x40000000;
inline constexpr DWORD WS_MINIMIZE = 0x20000000;
inline constexpr DWORD WS_VISIBLE = 0x10000000;
inline constexpr DWORD WS_MAXIMIZE = 0x01000000;
inline constexpr DWORD WS_CAPTION = 0x00C00000;
inline constexpr DWORD WS_SYSMENU = 0x00080000;
inline constexpr DWORD WS_THICKFRAME = 0x00040000;
inline constexpr DWORD WS_MINIMIZEBOX = 0x00020000;
inline constexpr DWORD WS_MAXIMIZEBOX = 0x00010000;
inline constexpr DWORD WS_OVERLAPPEDWINDOW =
    WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU | WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;

// ---- extended window styles ----
inline constexpr DWORD WS_EX_TOPMOST = 0x00000008;  // read-only: reflects the topmost band
inline constexpr DWORD WS_EX_TRANSPARENT = 0x00000020;
inline constexpr DWORD WS_EX_TOOLWINDOW = 0x00000080;
inline constexpr DWORD WS_EX_APPWINDOW = 0x00040000;
inline constexpr DWORD WS_EX_LAYERED = 0x00080000;
inline constexpr DWORD WS_EX_NOACTIVATE = 0x08000000;

// ---- Get/SetWindowLongPtrW indexes ----
inline constexpr int GWL_STYLE = -16;
inline constexpr int GWL_EXSTYLE = -20;

// ---- SetWindowPos flags ----
inline constexpr UINT SWP_NOSIZE = 0x0001;
inline constexpr UINT SWP_NOMOVE = 0x0002;
inline constexpr UINT SWP_NOZORDER = 0x0004;
inline constexpr UINT SWP_NOREDRAW = 0x0008;
inline constexpr UINT SWP_NOACTIVATE = 0x0010;
inline constexpr UINT SWP_FRAMECHANGED = 0x0020;
inline constexpr UINT SWP_SHOWWINDOW = 0x0040;
inline constexpr UINT SWP_HIDEWINDOW = 0x0080;
inline constexpr UINT SWP_NOCOPYBITS = 0x0100;
inline constexpr UINT SWP_NOOWNERZORDER = 0x0200;
inline constexpr UINT SWP_NOSENDCHANGING = 0x0400;
inline constexpr UINT SWP_ASYNCWINDOWPOS = 0x4000;

// ---- ShowWindow commands ----
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_MAXIMIZE = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;

// ---- GetWindow relations ----
inline constexpr UINT GW_HWNDFIRST = 0;
inline constexpr UINT GW_HWNDLAST = 1;
inline constexpr UINT GW_HWNDNEXT = 2;
inline constexpr UINT GW_HWNDPREV = 3;
inline constexpr UINT GW_OWNER = 4;
inline constexpr UINT GW_CHILD = 5;

// ---- layered windows ----
inline constexpr DWORD LWA_COLORKEY = 0x1;
inline constexpr DWORD LWA_ALPHA = 0x2;

// ---- window messages ----
inline constexpr UINT WM_NULL = 0x0000;
inline constexpr UINT WM_CREATE = 0x0001;
inline constexpr UINT WM_DESTROY = 0x0002;
inline constexpr UINT WM_MOVE = 0x0003;
inline constexpr UINT WM_SIZE = 0x0005;
inline constexpr UINT WM_ACTIVATE = 0x0006;
inline constexpr UINT WM_SETTEXT = 0x000C;
inline constexpr UINT WM_CLOSE = 0x0010;
inline constexpr UINT WM_QUIT = 0x0012;
inline constexpr UINT WM_SHOWWINDOW = 0x0018;
inline constexpr UINT WM_SETTINGCHANGE = 0x001A;
inline constexpr UINT WM_MOUSEACTIVATE = 0x0021;
inline constexpr UINT WM_WINDOWPOSCHANGING = 0x0046;
inline constexpr UINT WM_WINDOWPOSCHANGED = 0x0047;
inline constexpr UINT WM_DISPLAYCHANGE = 0x007E;
inline constexpr UINT WM_COMMAND = 0x0111;
inline constexpr UINT WM_MOUSEMOVE = 0x0200;
inline constexpr UINT WM_LBUTTONDOWN = 0x0201;
inline constexpr UINT WM_LBUTTONUP = 0x0202;
inline constexpr UINT WM_RBUTTONUP = 0x0205;
inline constexpr UINT WM_POWERBROADCAST = 0x0218;
inline constexpr UINT WM_DPICHANGED = 0x02E0;
inline constexpr UINT WM_USER = 0x0400;
inline constexpr UINT WM_APP = 0x8000;

// WM_ACTIVATE wParam
inline constexpr WPARAM WA_INACTIVE = 0;
inline constexpr WPARAM WA_ACTIVE = 1;
// WM_MOUSEACTIVATE results
inline constexpr LRESULT MA_ACTIVATE = 1;
inline constexpr LRESULT MA_NOACTIVATE = 3;
// WM_SETTINGCHANGE wParam
inline constexpr WPARAM SPI_SETWORKAREA = 0x002F;
// WM_POWERBROADCAST wParam
inline constexpr WPARAM PBT_APMRESUMESUSPEND = 0x0007;
inline constexpr WPARAM PBT_APMRESUMEAUTOMATIC = 0x0012;

// ---- error codes ----
inline constexpr LSTATUS ERROR_SUCCESS = 0;
inline constexpr LSTATUS ERROR_FILE_NOT_FOUND = 2;
inline constexpr LSTATUS ERROR_ACCESS_DENIED = 5;
inline constexpr LSTATUS ERROR_INVALID_PARAMETER = 87;
inline constexpr LSTATUS ERROR_INSUFFICIENT_BUFFER = 122;
inline constexpr LSTATUS ERROR_MORE_DATA = 234;
inline constexpr LSTATUS ERROR_UNSUPPORTED_TYPE = 1630;

}  // namespace kelvane::platform

template <class Tag>
struct std::hash<kelvane::platform::Handle<Tag>> {
    std::size_t operator()(const kelvane::platform::Handle<Tag>& h) const noexcept {
        return std::hash<std::uintptr_t>{}(h.value);
    }
};
