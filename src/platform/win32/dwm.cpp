#include "platform/dwm.hpp"

#include "platform/win32/common.hpp"

#include <dwmapi.h>

namespace kelvane::platform {

using win32::to_win;

std::expected<DWORD, HRESULT> DwmGetWindowAttribute(HWND hwnd, DWORD attribute) {
    ::DWORD value = 0;
    const ::HRESULT hr = ::DwmGetWindowAttribute(to_win(hwnd), attribute, &value, sizeof value);
    if (FAILED(hr)) return std::unexpected(static_cast<HRESULT>(hr));
    return static_cast<DWORD>(value);
}

std::expected<void, HRESULT> DwmSetWindowAttribute(HWND hwnd, DWORD attribute, DWORD value) {
    const ::DWORD v = value;
    const ::HRESULT hr = ::DwmSetWindowAttribute(to_win(hwnd), attribute, &v, sizeof v);
    if (FAILED(hr)) return std::unexpected(static_cast<HRESULT>(hr));
    return {};
}

}  // namespace kelvane::platform
