#include "platform/dwm.hpp"

#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

namespace {
constexpr HRESULT kDwmInvalidArg = static_cast<HRESULT>(0x80070057);
constexpr HRESULT kInvalidHandle = static_cast<HRESULT>(0x80070006);
}  // namespace

std::expected<DWORD, HRESULT> DwmGetWindowAttribute(HWND hwnd, DWORD attribute) {
    if (attribute != DWMWA_CLOAKED && attribute != DWMWA_NCRENDERING_POLICY) return std::unexpected(kDwmInvalidArg);
    standin::detail::Tx tx;
    const standin::detail::Win* w = tx.md.find(hwnd);
    if (!w) return std::unexpected(kInvalidHandle);
    return attribute == DWMWA_CLOAKED ? w->cloaked : w->nc_rendering_policy;
}

std::expected<void, HRESULT> DwmSetWindowAttribute(HWND hwnd, DWORD attribute, DWORD value) {
    if (attribute != DWMWA_NCRENDERING_POLICY) return std::unexpected(kDwmInvalidArg);
    standin::detail::Tx tx;
    standin::detail::Win* w = tx.md.find(hwnd);
    if (!w) return std::unexpected(kInvalidHandle);
    w->nc_rendering_policy = value;
    return {};
}

}  // namespace kelvane::platform
