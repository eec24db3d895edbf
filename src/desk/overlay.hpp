#pragma once
// The overlay windows (bars, desktop and float windows): one builder and one page-load
// handler that resets what a page told the native side whenever it loads again.
#include <string_view>

#include "shell/handle.hpp"
#include "shell/window.hpp"

namespace kelvane::desk {

// The extra browser arguments of every web view of the program.
inline constexpr std::string_view kOverlayBrowserArgs =
    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion "
    "--disable-backgrounding-occluded-windows --disable-renderer-backgrounding";

// A hidden, borderless, transparent window of 200 x 100 logical pixels at the monitor's
// corner, titled "Kelvane <label>"; every caller moves it onto its monitor right after.
shell::WindowBuilder build_overlay_window(const shell::ShellHandle& app, std::string_view label,
                                          const shell::MonitorInfo& monitor);

// On a page that starts loading: a bar loses its island region; a desktop or float window
// loses its click regions and lock and leaves the ready set.
void overlay_page_load(const shell::Window& window, shell::PageLoad kind);

}  // namespace kelvane::desk
