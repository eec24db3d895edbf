#pragma once
// Private to the Win32 backend. Our headers come first: <windows.h> defines many of the
// same names as macros (WS_EX_*, HWND_TOP, ...), which must not reach our declarations.
#include "platform/appbar.hpp"
#include "platform/cursor.hpp"
#include "platform/detail/utf.hpp"
#include "platform/folder_view.hpp"
#include "platform/hooks.hpp"
#include "platform/input.hpp"
#include "platform/messages.hpp"
#include "platform/monitor.hpp"
#include "platform/mouse_hook.hpp"
#include "platform/power.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/shell_execute.hpp"
#include "platform/shell_item_image.hpp"
#include "platform/system.hpp"
#include "platform/tray.hpp"
#include "platform/types.hpp"
#include "platform/window.hpp"

#include <windows.h>

#include <string>
#include <string_view>

namespace kelvane::platform::win32 {

inline ::HWND to_win(HWND h) { return reinterpret_cast<::HWND>(h.value); }
inline HWND from_win(::HWND h) { return HWND{reinterpret_cast<std::uintptr_t>(h)}; }
inline ::HMONITOR to_win(HMONITOR h) { return reinterpret_cast<::HMONITOR>(h.value); }
inline HMONITOR from_win(::HMONITOR h) { return HMONITOR{reinterpret_cast<std::uintptr_t>(h)}; }
inline ::HKEY to_win(HKEY h) { return reinterpret_cast<::HKEY>(h.value); }

inline std::wstring wide(std::string_view s) {
    auto u = detail::utf8_to_utf16(s);
    return std::wstring(u.begin(), u.end());
}
inline std::string narrow(const wchar_t* s, std::size_t n) {
    return detail::utf16_to_utf8(std::u16string_view(reinterpret_cast<const char16_t*>(s), n));
}
inline std::string narrow(const std::wstring& s) { return narrow(s.data(), s.size()); }

inline ::RECT to_win(const RECT& r) { return ::RECT{r.left, r.top, r.right, r.bottom}; }
inline RECT from_win(const ::RECT& r) {
    return RECT{static_cast<LONG>(r.left), static_cast<LONG>(r.top), static_cast<LONG>(r.right),
                static_cast<LONG>(r.bottom)};
}

std::string hresult_text(long hr);

}  // namespace kelvane::platform::win32
