/*
 * Fills in a window builder with the settings the overlay windows share and hands it back to the
 * caller.
 */
#include "shell/overlay.hpp"

#include <string>
#include <utility>

namespace kelvane::shell {

WindowBuilder build_overlay_window(const ShellHandle& app, std::string_view label, const MonitorInfo& monitor,
                                   PageLoadHandler on_page_load) {
    (void)app;
    // Dividing by the scale turns the monitor's corner into logical pixels: at scale 1.5, x = 1920
    // becomes 1280. A scale of zero or below counts as 1.0.
    const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
    WindowBuilder builder{std::string(label), "index.html"};
    builder.additional_browser_args(kOverlayBrowserArgs)
        .on_page_load(std::move(on_page_load))
        .title("Kelvane " + std::string(label))
        .position(monitor.position.x / scale, monitor.position.y / scale)
        .inner_size(200, 100)
        .visible(false)
        .focused(false)
        .decorations(false)
        .resizable(false)
        .transparent(true);
    return builder;
}

}  // namespace kelvane::shell
