/*
 * Loads the program's icon from its resources and hands its two bitmaps to icon_to_rgba as
 * readers, so a bitmap is fetched only when the pixel rules ask for it. The icon handle and the
 * bitmaps that GetIconInfo creates belong to this code and are released on the way out, whether or
 * not the conversion succeeded.
 */
#include "context/win32/default_icon.hpp"

#include <cstdint>
#include <vector>

namespace kelvane::context {
namespace win32 {
namespace {

// The bitmap as top-down 32-bit BGRA rows of width x height pixels.
std::expected<std::vector<std::uint8_t>, std::string> read_bitmap(HBITMAP bitmap, int width, int height) {
    // Rows of 32-bit pixels need no padding, so this is exactly what GetDIBits writes for the
    // header below.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * 4);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;  // negative: top-down rows
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    HDC dc = GetDC(nullptr);
    if (dc == nullptr) return std::unexpected("no device context");
    int lines = GetDIBits(dc, bitmap, 0, static_cast<UINT>(height), pixels.data(), &info, DIB_RGB_COLORS);
    ReleaseDC(nullptr, dc);
    if (lines != height) return std::unexpected("icon bitmap could not be read in full");
    return pixels;
}

}  // namespace

std::optional<RgbaImage> load_window_icon(HMODULE module) {
    // A null module would make LoadImageW look among the system's own images instead of a
    // program's resources.
    if (module == nullptr) return std::nullopt;
    const int width = icon_dimension(GetSystemMetrics(SM_CXICON));
    const int height = icon_dimension(GetSystemMetrics(SM_CYICON));
    HANDLE handle =
        LoadImageW(module, MAKEINTRESOURCEW(kDefaultIconResource), IMAGE_ICON, width, height, LR_DEFAULTCOLOR);
    if (handle == nullptr) return std::nullopt;
    HICON icon = static_cast<HICON>(handle);

    ICONINFO info{};
    if (!GetIconInfo(icon, &info)) {
        DestroyIcon(icon);
        return std::nullopt;
    }
    BitmapReader read_color;
    // A monochrome icon has no colour bitmap; the reader then stays empty, which icon_to_rgba
    // refuses.
    if (info.hbmColor != nullptr) {
        read_color = [&] { return read_bitmap(info.hbmColor, width, height); };
    }
    BitmapReader read_mask = [&] { return read_bitmap(info.hbmMask, width, height); };
    auto image = icon_to_rgba(width, height, read_color, read_mask);

    // The readers capture `info` by reference and use these bitmaps, so they may be deleted only
    // after icon_to_rgba has returned.
    if (info.hbmColor != nullptr) DeleteObject(info.hbmColor);
    if (info.hbmMask != nullptr) DeleteObject(info.hbmMask);
    DestroyIcon(icon);
    if (!image) return std::nullopt;
    return std::move(*image);
}

}  // namespace win32

std::optional<RgbaImage> load_default_window_icon() { return win32::load_window_icon(GetModuleHandleW(nullptr)); }

}  // namespace kelvane::context
