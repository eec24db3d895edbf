/*
 * Turns the raw colour and mask bitmaps of an icon into RGBA pixels without any system call, since
 * the bitmaps arrive through reader callbacks. The colour bitmap is read first, and the mask only
 * when the colour pixels hold no alpha at all. A failing reader ends the conversion with its own
 * error text.
 */
#include <algorithm>
#include <utility>

#include "context/icon.hpp"

namespace kelvane::context {

int icon_dimension(int system_metric) { return system_metric > 0 ? system_metric : 32; }

std::expected<RgbaImage, std::string> icon_to_rgba(int width, int height, const BitmapReader& read_color,
                                                   const BitmapReader& read_mask) {
    if (!read_color) return std::unexpected("monochrome icons are not supported");
    if (width <= 0 || height <= 0) return std::unexpected("icon has no pixels");
    // Widened before multiplying, so the product is not computed in int. Both bitmaps must have
    // exactly this length, because the loops below index by it without further checks.
    const std::size_t length = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4;

    auto color = read_color();
    if (!color) return std::unexpected(color.error());
    if (color->size() != length) return std::unexpected("icon colour bitmap could not be read in full");
    std::vector<std::uint8_t> pixels = std::move(*color);

    bool has_alpha = false;
    // Alpha is the fourth byte of each pixel, hence the start at 3. A single non-zero alpha is
    // enough to keep the colour bitmap's own transparency.
    for (std::size_t i = 3; i < length; i += 4) {
        if (pixels[i] != 0) {
            has_alpha = true;
            break;
        }
    }
    if (!has_alpha) {
        if (!read_mask) return std::unexpected("icon mask bitmap could not be read in full");
        auto mask = read_mask();
        if (!mask) return std::unexpected(mask.error());
        if (mask->size() != length) return std::unexpected("icon mask bitmap could not be read in full");
        const std::vector<std::uint8_t>& m = *mask;
        for (std::size_t i = 0; i < length; i += 4) {
            bool black = m[i] == 0 && m[i + 1] == 0 && m[i + 2] == 0;
            pixels[i + 3] = black ? 0xFF : 0x00;
        }
    }
    for (std::size_t i = 0; i < length; i += 4) std::swap(pixels[i], pixels[i + 2]);

    RgbaImage image;
    image.width = static_cast<std::uint32_t>(width);
    image.height = static_cast<std::uint32_t>(height);
    image.rgba = std::move(pixels);
    return image;
}

}  // namespace kelvane::context
