#include "desk/overlay.hpp"

#include <string>

#include "bar/islands.hpp"
#include "desk/desk_icons.hpp"
#include "desk/desk_windows.hpp"
#include "desk/hit_state.hpp"

namespace kelvane::desk {

shell::WindowBuilder build_overlay_window(const shell::ShellHandle& app, std::string_view label,
                                          const shell::MonitorInfo& monitor) {
    (void)app;
    const double scale = monitor.scale_factor > 0 ? monitor.scale_factor : 1.0;
    shell::WindowBuilder builder{std::string(label), "index.html"};
    builder.additional_browser_args(kOverlayBrowserArgs)
        .on_page_load(overlay_page_load)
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

void overlay_page_load(const shell::Window& window, shell::PageLoad kind) {
    if (kind != shell::PageLoad::Started) return;
    const std::string& label = window.label();
    if (label.starts_with("bar-")) {
        bar::apply_bar_islands(window, {}, 0);
        return;
    }
    if (auto hits = desk_shell_handle().state<HitState>()) {
        std::lock_guard lock(hits->mutex);
        if (auto it = hits->entries.find(label); it != hits->entries.end()) {
            it->second.regions.clear();
            it->second.locked = false;
        }
    }
    mark_regions_changed();
    if (desk_ready_update(label, false)) desk_icons_send(DeskIconsMsg::Refresh{});
}

}  // namespace kelvane::desk
