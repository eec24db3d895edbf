/*
 * Reads the icons of Explorer's desktop view and turns them into the JSON that the pages receive.
 * read_desktop_items opens the view if the cache is empty, moves each position into screen
 * coordinates, finds its monitor and sorts by id; desk_items_json then only formats the result.
 */
#include "desk/desk_items.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "platform/monitor.hpp"
#include "state/monitor_list.hpp"

namespace kelvane::desk {

namespace pf = kelvane::platform;

base::Json desk_items_json(const DeskItems& d) {
    base::Json items = base::Json::array();
    for (const DeskItem& i : d.items)
        items.push_back({{"id", i.id}, {"name", i.name}, {"x", i.x}, {"y", i.y}, {"mon", i.mon}});
    return base::Json{{"items", std::move(items)}, {"spacing", base::Json::array({d.spacing_x, d.spacing_y})}};
}

std::expected<DeskItems, std::string> read_desktop_items(FolderViewCache& cache) {
    if (!cache) {
        auto view = desktop_folder_view();
        if (!view) return std::unexpected(view.error());
        cache = std::move(*view);
    }
    const pf::RECT vs = pf::virtual_screen_rect();
    auto listed = cache->Items();
    if (!listed) return std::unexpected(listed.error());
    DeskItems out;
    out.items.reserve(listed->size());
    // Icons sit in runs on one monitor, so the last answer usually serves the next icon.
    pf::HMONITOR last_monitor;
    std::string last_key = "0,0";
    for (auto& item : *listed) {
        DeskItem d;
        d.id = std::move(item.parsing_name);
        d.name = std::move(item.display_name);
        // Positions are relative to the virtual screen's corner, which is negative when a monitor
        // lies left of or above the primary one: with vs.left at -1920, an icon at 100 ends up at
        // x = -1820.
        d.x = item.position.x + vs.left;
        d.y = item.position.y + vs.top;
        const pf::HMONITOR m = pf::MonitorFromPoint(pf::POINT{d.x + 30, d.y + 30}, pf::MONITOR_DEFAULTTONEAREST);
        // The key is looked up again only when the monitor differs from the previous icon's; a
        // null monitor gets the fallback "0,0".
        if (!m || m != last_monitor) {
            pf::MONITORINFOEXW info;
            last_key = m && pf::GetMonitorInfoW(m, info) ? state::monitor_key(info.rcMonitor.left, info.rcMonitor.top)
                                                         : std::string("0,0");
            last_monitor = m;
        }
        d.mon = last_key;
        out.items.push_back(std::move(d));
    }
    // Sorting comes after the monitor lookup, which profits from the view's own order.
    std::stable_sort(out.items.begin(), out.items.end(),
                     [](const DeskItem& a, const DeskItem& b) { return a.id < b.id; });
    // If the spacing cannot be read, the defaults of 76 and 100 stay and the read still succeeds.
    if (auto sp = cache->GetSpacing()) {
        out.spacing_x = sp->x;
        out.spacing_y = sp->y;
    }
    return out;
}

}  // namespace kelvane::desk
