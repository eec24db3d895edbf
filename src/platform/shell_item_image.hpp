#pragma once
// The shell's image of an item: SHCreateItemFromParsingName for IShellItemImageFactory,
// GetImage, then the bitmap's pixels read back with GetDIBits as a top-down 32-bit DIB.
//
// Win32: the calling thread must have COM initialised (com_initialize_sta).
//
// Stand-in: a picture's thumbnail is the picture itself, decoded (JPEG, PNG) and scaled to
// fit the square; every other item gets the icon of its kind from the freedesktop icon
// theme (/usr/share/icons, Adwaita then hicolor), and the Recycle Bin the empty or full
// bin after the folder that stands in for it. Pixels come premultiplied, as the shell's
// bitmaps do. What is neither a regular file nor a folder (a FIFO, a device) is never
// opened and has no image; nor has a picture whose header claims more than 2^26 pixels,
// nor a square larger than that.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr DWORD SIIGBF_BIGGERSIZEOK = 0x1;
inline constexpr DWORD SIIGBF_ICONONLY = 0x4;

inline constexpr std::string_view kRecycleBinParsingName = "::{645FF040-5081-101B-9F08-00AA002F954E}";

// Blue, green, red, alpha bytes, rows top to bottom.
struct ShellBitmap {
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::vector<BYTE> bgra;
};

// The image for a path or parsing name at size x size (flags: SIIGBF_*), or the text of
// the first failing step.
std::expected<ShellBitmap, std::string> shell_item_image(std::string_view parsing_name, std::int32_t size, DWORD flags);

}  // namespace kelvane::platform
