/*
 * Cuts a bar window down to the rounded rectangles its view reports, remembering the last request
 * per window label so that repeated reports cost no window call.
 */
#include "bar/islands.hpp"

#include <algorithm>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "bar/bar_state.hpp"
#include "platform/window.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

namespace {

// The view's numbers are any i32; the region takes i32 edges and ellipse sizes, so the sums
// are made wide and held to the range.
int clamp_i32(std::int64_t v) {
    return static_cast<int>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                      std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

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
    // The region takes the full width of the corner ellipse, not its radius, so radius 12 gives
    // 24.
    const int ellipse = clamp_i32(2 * std::int64_t{radius});
    // Position and size become edges, with one pixel added at right and bottom: x 10 and width 100
    // give 111.
    for (const auto& [x, y, w, h] : rects)
        parts.push_back({pf::RECT{x, y, clamp_i32(std::int64_t{x} + w + 1), clamp_i32(std::int64_t{y} + h + 1)},
                         ellipse, ellipse});
    pf::SetWindowRgn(*hwnd, std::move(parts), true);
}

void bar_page_load(const shell::Window& window, shell::PageLoad kind) {
    // This also replaces the remembered islands, so when the reloaded page reports the same ones
    // they are applied again and not skipped as equal.
    if (kind == shell::PageLoad::Started) apply_bar_islands(window, {}, 0);
}

}  // namespace kelvane::bar
