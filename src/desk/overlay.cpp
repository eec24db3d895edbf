/*
 * When a page starts loading, drops what its window had registered for hit testing, signals the
 * region change, and requests an icon refresh if marking the window not ready returned true.
 */
#include "desk/overlay.hpp"

#include <string>

#include "desk/desk_icons.hpp"
#include "desk/hit_state.hpp"

namespace kelvane::desk {

shell::PageLoadHandler overlay_page_load(shell::ShellHandle app) {
    return [app = std::move(app)](const shell::Window& window, shell::PageLoad kind) {
        if (kind != shell::PageLoad::Started) return;
        const std::string& label = window.label();
        if (auto hits = app.state<HitState>()) {
            with_hit_entries(*hits, [&](std::map<std::string, HitEntry>& entries) {
                // A window without an entry gets none here; an existing entry stays, and only its
                // regions and lock are reset.
                if (auto it = entries.find(label); it != entries.end()) {
                    it->second.regions.clear();
                    it->second.locked = false;
                }
            });
        }
        mark_regions_changed();
        if (desk_ready_update(label, false)) desk_icons_send(DeskIconsMsg::Refresh{});
    };
}

}  // namespace kelvane::desk
