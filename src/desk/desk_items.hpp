#pragma once
// Reading the items of Explorer's desktop: names, ids and icon positions in screen pixels,
// the monitor each one is on, and the view's icon spacing; the payload of `desktop-items`.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "desk/explorer_icons.hpp"

namespace kelvane::desk {

inline constexpr const char* kRecycleBinId = "::{645FF040-5081-101B-9F08-00AA002F954E}";

struct DeskItem {
    std::string id;             // desktop-absolute parsing name: a full path, or "::{class id}"
    std::string name;           // normal display name
    std::int32_t x = 0, y = 0;  // screen pixels
    std::string mon;            // MonitorKey of the monitor nearest to (x + 30, y + 30)
    bool operator==(const DeskItem&) const = default;
};

struct DeskItems {
    std::vector<DeskItem> items;  // by id, ascending bytes
    std::int32_t spacing_x = 76, spacing_y = 100;
    bool operator==(const DeskItems&) const = default;
};

// {"items": [{"id", "name", "x", "y", "mon"}, ...], "spacing": [cx, cy]}
base::Json desk_items_json(const DeskItems& items);

// One full read through the cached view (a new one is opened and cached when it is empty).
// Fails when no view can be had or the view's item list cannot be read.
std::expected<DeskItems, std::string> read_desktop_items(FolderViewCache& cache);

}  // namespace kelvane::desk
