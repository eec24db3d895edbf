#include "bar/islands.hpp"

#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bar/bar_state.hpp"
#include "platform/window.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

void apply_bar_islands(const shell::Window& window, const std::vector<IslandRect>& rects, std::int32_t radius) {
    const bool same = bar_state().islands.with([&](auto& islands) {
        auto it = islands.find(window.label());
        if (it != islands.end() && it->second.first == rects && it->second.second == radius) return true;
        islands[window.label()] = {rects, radius};
        return false;
    });
    if (same) return;
    auto hwnd = window.hwnd();
    if (!hwnd) return;
    std::vector<pf::RegionPart> parts;
    parts.reserve(rects.size());
    for (const auto& [x, y, w, h] : rects)
        parts.push_back({pf::RECT{x, y, x + w + 1, y + h + 1}, 2 * radius, 2 * radius});
    pf::SetWindowRgn(*hwnd, std::move(parts), true);
}

void bar_page_load(const shell::Window& window, shell::PageLoad kind) {
    if (kind == shell::PageLoad::Started) apply_bar_islands(window, {}, 0);
}

}  // namespace kelvane::bar
