#pragma once
// Desktop Window Manager attributes of a top-level window.
#include <expected>

#include "platform/types.hpp"

namespace kelvane::platform {

// Non-zero while the window is cloaked: it exists and may be "visible", but DWM does not
// draw it (a window on another virtual desktop, a suspended store app).
inline constexpr DWORD DWMWA_CLOAKED = 14;

// How DWM renders the non-client area; DWMNCRP_DISABLED draws no frame and no shadow.
inline constexpr DWORD DWMWA_NCRENDERING_POLICY = 2;
inline constexpr DWORD DWMNCRP_DISABLED = 1;

// The DWORD value of the attribute, or the failing HRESULT. The stand-in models only
// DWMWA_CLOAKED (what standin::ForeignWindow::cloaked says; 0 for the program's own windows).
std::expected<DWORD, HRESULT> DwmGetWindowAttribute(HWND hwnd, DWORD attribute);
// Sets a DWORD attribute. The stand-in keeps DWMWA_NCRENDERING_POLICY, which its
// DwmGetWindowAttribute then reads back (Windows does not read it back).
std::expected<void, HRESULT> DwmSetWindowAttribute(HWND hwnd, DWORD attribute, DWORD value);

}  // namespace kelvane::platform
