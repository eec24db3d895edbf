#pragma once
// The overlay windows (bars, desktop and float windows, the popup): the browser arguments of
// every web view of the program and one builder. What a page load resets depends on the
// window, so each caller hands its own page-load handler in.
#include <string_view>

#include "shell/handle.hpp"
#include "shell/window.hpp"

namespace kelvane::shell {

// The extra browser arguments of every web view of the program.
inline constexpr std::string_view kOverlayBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion "
    "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

// A hidden, borderless, transparent window of 200 x 100 logical pixels at the monitor's
// corner, titled "Kelvane <label>", that calls `on_page_load` on every page load; every
// caller moves it onto its monitor right after.
WindowBuilder build_overlay_window(const ShellHandle& app, std::string_view label, const MonitorInfo& monitor,
                                   PageLoadHandler on_page_load);

}  // namespace kelvane::shell
