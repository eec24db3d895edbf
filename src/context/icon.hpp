#pragma once
// The default window icon: the icon every window (and the tray) gets when it has none of
// its own. On Windows it comes from the executable's icon group 32512, on the stand-in
// from an embedded PNG.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kelvane::context {

struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, top-down rows
};

inline constexpr int kDefaultIconResource = 32512;

// A large-icon system metric, or 32 when the system reports zero or less.
int icon_dimension(int system_metric);

// Reads one bitmap of the icon as top-down 32-bit pixels in B, G, R, A order.
using BitmapReader = std::function<std::expected<std::vector<std::uint8_t>, std::string>()>;

// The pixel rules of the default icon. `read_color` is empty for an icon without a colour
// bitmap, which is refused. When no colour pixel carries alpha, the mask is read and each
// pixel becomes opaque where the mask is black and transparent elsewhere. Then blue and
// red swap places. A bitmap of the wrong length counts as not read in full.
std::expected<RgbaImage, std::string> icon_to_rgba(int width, int height, const BitmapReader& read_color,
                                                   const BitmapReader& read_mask);

// The icon of this program, or nothing (no resource, a monochrome icon, a bitmap that
// cannot be read). Never reports and never throws: windows then simply have no icon.
std::optional<RgbaImage> load_default_window_icon();

}  // namespace kelvane::context
