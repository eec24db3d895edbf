#include "platform/dwm.hpp"

#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

namespace {
constexpr HRESULT kDwmInvalidArg = static_cast<HRESULT>(0x80070057);
constexpr HRESULT kInvalidHandle = static_cast<HRESULT>(0x80070006);
}  // namespace

std::expected<DWORD, HRESULT> DwmGetWindowAttribute(HWND hwnd, DWORD attribute) {
    if (attribute != DWMWA_CLOAKED) return std::unexpected(kDwmInvalidArg);
    standin::detail::Tx tx;
    const standin::detail::Win* w = tx.md.find(hwnd);
    if (!w) return std::unexpected(kInvalidHandle);
    return w->cloaked;
}

}  // namespace kelvane::platform
