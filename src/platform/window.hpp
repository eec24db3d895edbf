#pragma once
// Top-level windows: creation, extended styles, placement and z-order, visibility,
// regions, layered attributes, subclass chains, texts, owners and the foreground window.
//
// Threads: a window belongs to the thread that created it. Its window procedure and its
// subclass procedures run only on that thread, inside dispatch_one_message() or inside a
// SendMessageW made on that thread (see messages.hpp). SetWindowPos on a window of another
// thread blocks until the owning thread's loop has run its WM_WINDOWPOSCHANGING and
// WM_WINDOWPOSCHANGED handling, as on Windows (so the owner thread must be running its loop).
//
// Z-order (both backends): top-level windows form one list, front to back, with the
// topmost band first. SetWindowPos insert-after:
//   HWND_TOPMOST   - joins the topmost band, at its top;
//   HWND_NOTOPMOST - a topmost window leaves the band and goes to the top of the normal
//                    band; a normal window does not move;
//   HWND_TOP       - top of the window's own band;
//   HWND_BOTTOM    - bottom of the whole list; a topmost window loses topmost;
//   a window W     - directly behind W, taking W's band.
// SWP_NOZORDER ignores insert-after. Without SWP_NOACTIVATE a visible window without
// WS_EX_NOACTIVATE also becomes the foreground window; so does a window created with
// WS_VISIBLE, and ShowWindow with SW_SHOW, SW_SHOWNORMAL, SW_RESTORE or SW_MAXIMIZE.
//
// Stand-in: SetWindowPos sends WM_WINDOWPOSCHANGING (its handler may rewrite the WINDOWPOS:
// insert-after, position, flags) before it applies and WM_WINDOWPOSCHANGED after it;
// ShowWindow sends WM_WINDOWPOSCHANGED when the visibility, minimised or maximised state
// or the rectangle changed. Foreground changes post WM_ACTIVATE (WA_ACTIVE/WA_INACTIVE).
// Windows of other programs (standin::add_foreign_window) have no procedure: messages to
// them are dropped.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::platform {

// ---- the frame: where the pointer is over a window and how far it may be sized ----
inline constexpr UINT WM_GETMINMAXINFO = 0x0024;
inline constexpr UINT WM_NCCALCSIZE = 0x0083;
inline constexpr UINT WM_NCHITTEST = 0x0084;
inline constexpr UINT WM_NCPAINT = 0x0085;
inline constexpr UINT WM_NCACTIVATE = 0x0086;
inline constexpr UINT WM_NCLBUTTONDOWN = 0x00A1;
// WM_NCHITTEST results (and the wParam of WM_NCLBUTTONDOWN)
inline constexpr LRESULT HTNOWHERE = 0;
inline constexpr LRESULT HTCLIENT = 1;
inline constexpr LRESULT HTCAPTION = 2;
inline constexpr LRESULT HTLEFT = 10;
inline constexpr LRESULT HTRIGHT = 11;
inline constexpr LRESULT HTTOP = 12;
inline constexpr LRESULT HTTOPLEFT = 13;
inline constexpr LRESULT HTTOPRIGHT = 14;
inline constexpr LRESULT HTBOTTOM = 15;
inline constexpr LRESULT HTBOTTOMLEFT = 16;
inline constexpr LRESULT HTBOTTOMRIGHT = 17;
// The same layout as Win32's MINMAXINFO: lParam of WM_GETMINMAXINFO points at one.
struct MINMAXINFO {
    POINT ptReserved, ptMaxSize, ptMaxPosition, ptMinTrackSize, ptMaxTrackSize;
};

// The window procedure of a window made by CreateWindowExW. Whatever it does not handle
// it hands to DefWindowProcW (messages.hpp).
using WNDPROC = std::function<LRESULT(HWND, UINT, WPARAM, LPARAM)>;

// comctl32 subclass procedure. A subclass is identified by (procedure, id); the most recently
// installed one runs first and DefSubclassProc hands the message to the next.
using SUBCLASSPROC = LRESULT (*)(HWND, UINT msg, WPARAM, LPARAM, UINT_PTR uIdSubclass, DWORD_PTR dwRefData);

// Creates a top-level window (parent empty) or an owned popup (parent = owner).
// `class_name` is registered on first use. The window starts hidden unless `style` has
// WS_VISIBLE. Returns a null HWND on failure. WM_CREATE is delivered before it returns.
HWND CreateWindowExW(DWORD ex_style, std::string_view class_name, std::string_view title, DWORD style, int x, int y,
                     int width, int height, HWND parent, WNDPROC proc);
// Delivers WM_DESTROY, removes the subclasses and the window. False for an unknown handle.
bool DestroyWindow(HWND hwnd);
bool IsWindow(HWND hwnd);

// GWL_EXSTYLE or GWL_STYLE. SetWindowLongPtrW returns the previous value (0 on failure).
// WS_EX_TOPMOST follows the z-order band and cannot be written here.
LONG_PTR GetWindowLongPtrW(HWND hwnd, int index);
LONG_PTR SetWindowLongPtrW(HWND hwnd, int index, LONG_PTR value);

// Sets the `set` bits and clears the `clear` bits of the window's extended style, writing it
// only when that changes it (a write costs the window a style-change round).
inline void update_ex_style(HWND hwnd, DWORD set, DWORD clear) {
    const auto old = static_cast<DWORD>(GetWindowLongPtrW(hwnd, GWL_EXSTYLE));
    const DWORD now = (old & ~clear) | set;
    if (now != old) SetWindowLongPtrW(hwnd, GWL_EXSTYLE, static_cast<LONG_PTR>(now));
}

// x, y, cx, cy in physical pixels, screen coordinates. See the z-order rules above.
bool SetWindowPos(HWND hwnd, HWND insert_after, int x, int y, int cx, int cy, UINT flags);
// Returns whether the window was visible before.
bool ShowWindow(HWND hwnd, int cmd);
bool IsWindowVisible(HWND hwnd);
bool IsIconic(HWND hwnd);
bool IsZoomed(HWND hwnd);
bool GetWindowRect(HWND hwnd, RECT& out);
// The client area (left and top 0). The stand-in's windows have no frame: it is the
// window's own size.
bool GetClientRect(HWND hwnd, RECT& out);
// Ends the mouse capture of this thread, as before handing a press to the system's
// move or size loop.
bool ReleaseCapture();

// A window region: the union of rectangles (rounded when the ellipse sizes are not zero),
// in coordinates relative to the window's top-left corner, as CreateRoundRectRgn takes them.
struct RegionPart {
    RECT rc;
    int ellipse_width = 0;
    int ellipse_height = 0;
    bool operator==(const RegionPart&) const = default;
};
// nullopt removes the region (the whole window shows); an empty list shows nothing.
bool SetWindowRgn(HWND hwnd, std::optional<std::vector<RegionPart>> region, bool redraw);

// Fails unless the window has WS_EX_LAYERED.
bool SetLayeredWindowAttributes(HWND hwnd, COLORREF key, BYTE alpha, DWORD flags);
bool GetLayeredWindowAttributes(HWND hwnd, COLORREF* key, BYTE* alpha, DWORD* flags);

// Installing an existing (procedure, id) again only replaces its reference data.
bool SetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR ref_data);
bool RemoveWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id);
bool GetWindowSubclass(HWND hwnd, SUBCLASSPROC proc, UINT_PTR id, DWORD_PTR* ref_data);
// Only valid inside a subclass procedure: passes the message to the next one in the chain,
// finally to the window procedure.
LRESULT DefSubclassProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);

// The title, cut to buffer_units - 1 UTF-16 units as Win32 would (an unpaired surrogate left
// by the cut becomes U+FFFD). Empty for an unknown window.
std::string GetWindowTextW(HWND hwnd, int buffer_units = 512);
int GetWindowTextLengthW(HWND hwnd);  // in UTF-16 units
// Changes the title; the change raises EVENT_OBJECT_NAMECHANGE for the window (hooks.hpp).
bool SetWindowTextW(HWND hwnd, std::string_view text);
std::string GetClassNameW(HWND hwnd, int buffer_units = 256);

// Thread id of the owning thread (0 for an unknown window); *process_id gets the owner pid.
DWORD GetWindowThreadProcessId(HWND hwnd, DWORD* process_id);

HWND GetForegroundWindow();
// Makes the window the foreground window (and the top of its band) and raises
// EVENT_SYSTEM_FOREGROUND. False for an unknown, hidden or minimised window.
bool SetForegroundWindow(HWND hwnd);

// Top-level windows front to back; the callback returns false to stop.
bool EnumWindows(const std::function<bool(HWND)>& callback);
// Children of `parent` in their z-order.
bool EnumChildWindows(HWND parent, const std::function<bool(HWND)>& callback);
// GW_HWNDFIRST/LAST/NEXT/PREV walk the z-order of the window's siblings; GW_OWNER; GW_CHILD.
HWND GetWindow(HWND hwnd, UINT relation);
HWND GetParent(HWND hwnd);
// Empty class or title matches any. parent empty: top-level windows; child_after empty: from
// the first.
HWND FindWindowExW(HWND parent, HWND child_after, std::string_view class_name,
                   std::optional<std::string_view> title = std::nullopt);
HWND FindWindowW(std::string_view class_name, std::optional<std::string_view> title = std::nullopt);

}  // namespace kelvane::platform
