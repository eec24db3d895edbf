#pragma once
// The bar window's region: the union of the rounded islands its view reports.
#include <array>
#include <cstdint>
#include <vector>

#include "shell/window.hpp"

namespace kelvane::bar {

// [x, y, width, height] in physical pixels relative to the window.
using IslandRect = std::array<std::int32_t, 4>;

// Shapes the window to the islands; an empty list makes it invisible and click-through.
// A request equal to the last one for the same label does nothing.
void apply_bar_islands(const shell::Window& window, const std::vector<IslandRect>& rects, std::int32_t radius);

// The page-load handler of the bar windows: a bar page that starts loading again loses its
// island region.
void bar_page_load(const shell::Window& window, shell::PageLoad kind);

}  // namespace kelvane::bar
