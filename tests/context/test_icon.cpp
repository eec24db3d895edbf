/*
 * Checks how raw bitmap bytes become an RGBA icon, and the two ready-made icons: the default
 * window icon and the .ico file. The conversion tests feed icon_to_rgba with in-memory readers in
 * place of system bitmaps; a counter in the reader shows whether the mask was fetched. The .ico
 * test walks the file's bytes with small integer readers, from the header through each directory
 * entry to the PNG it points at.
 */
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "context/icon.hpp"

namespace kelvane::context {
namespace {

using Pixels = std::vector<std::uint8_t>;

// Builds a reader that hands out a fresh copy of `pixels` at each call, so one reader can be
// called repeatedly. `calls` is kept as a bare pointer: the counter must outlive the reader, and
// null turns counting off.
BitmapReader reader(Pixels pixels, int* calls = nullptr) {
    return [pixels = std::move(pixels), calls]() -> std::expected<Pixels, std::string> {
        if (calls) ++*calls;
        return pixels;
    };
}

// Zero and negative metrics fall back to 32; a positive one passes through unchanged, even one as
// small as 1.
TEST(ContextIconPixels, SizeFromTheSystemMetric) {
    EXPECT_EQ(icon_dimension(0), 32);
    EXPECT_EQ(icon_dimension(-1), 32);
    EXPECT_EQ(icon_dimension(-48), 32);
    EXPECT_EQ(icon_dimension(1), 1);
    EXPECT_EQ(icon_dimension(32), 32);
    EXPECT_EQ(icon_dimension(48), 48);
}

TEST(ContextIconPixels, KeepsAlphaAndSwapsBlueAndRed) {
    // 2 x 1 pixels, B G R A; one pixel fully transparent still counts as carrying alpha.
    int mask_reads = 0;
    // The first pixel has alpha 255, so the colour bitmap's own alpha is kept for both pixels and
    // the mask reader is not called. Its empty result would have been refused as too short.
    auto image = icon_to_rgba(2, 1, reader({10, 20, 30, 255, 1, 2, 3, 0}), reader({}, &mask_reads));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 1u);
    EXPECT_EQ(image->rgba, (Pixels{30, 20, 10, 255, 3, 2, 1, 0}));
    EXPECT_EQ(mask_reads, 0);
}

TEST(ContextIconPixels, AlphaFromTheMaskWhenNoPixelHasAny) {
    // 2 x 2: the mask is black (opaque) on the diagonal, white or grey elsewhere.
    const Pixels color{10, 20, 30, 0, 40, 50, 60, 0, 70, 80, 90, 0, 100, 110, 120, 0};
    // Four bytes per pixel, the fourth ignored: pixel 3 (1, 0, 0) is not black and becomes
    // transparent, while pixel 4 (0, 0, 0, 255) is black and becomes opaque.
    const Pixels mask{0, 0, 0, 0, 255, 255, 255, 0, 1, 0, 0, 0, 0, 0, 0, 255};
    int mask_reads = 0;
    auto image = icon_to_rgba(2, 2, reader(color), reader(mask, &mask_reads));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(mask_reads, 1);
    EXPECT_EQ(image->rgba, (Pixels{30, 20, 10, 255, 60, 50, 40, 0, 90, 80, 70, 0, 120, 110, 100, 255}));
}

TEST(ContextIconPixels, Refusals) {
    // A complete 2 x 2 bitmap, 16 bytes. Being all zero it carries no alpha, which is what makes
    // the "short mask" case get as far as reading the mask.
    const Pixels four(4 * 4, 0);
    struct Case {
        const char* what;
        BitmapReader color;
        BitmapReader mask;
        const char* error;
    };
    // The sizes 12 and 20 lie one pixel below and above the 16 bytes needed: the length must match
    // exactly, so surplus bytes are refused as well. A reader's own error text comes through
    // unchanged.
    const Case cases[] = {
        {"no colour bitmap", BitmapReader{}, reader(four), "monochrome icons are not supported"},
        {"short colour bitmap", reader(Pixels(12, 255)), reader(four), "icon colour bitmap could not be read in full"},
        {"long colour bitmap", reader(Pixels(20, 255)), reader(four), "icon colour bitmap could not be read in full"},
        {"short mask", reader(four), reader(Pixels(8, 0)), "icon mask bitmap could not be read in full"},
        {"unreadable colour", [] { return std::expected<Pixels, std::string>(std::unexpected("GetDIBits failed")); },
         reader(four), "GetDIBits failed"},
    };
    for (const Case& c : cases) {
        auto image = icon_to_rgba(2, 2, c.color, c.mask);
        ASSERT_FALSE(image) << c.what;
        EXPECT_EQ(image.error(), c.error) << c.what;
    }
}

TEST(ContextDefaultIcon, StandInIconIs32x32WithTransparentCorners) {
    auto icon = load_default_window_icon();
    ASSERT_TRUE(icon);
    ASSERT_EQ(icon->width, 32u);
    ASSERT_EQ(icon->height, 32u);
    ASSERT_EQ(icon->rgba.size(), 32u * 32u * 4u);
    // Rows run without padding, and alpha is the fourth byte of a pixel: (31, 31) gives (31 * 32 +
    // 31) * 4 + 3 = 4095, the last byte of the 4096.
    auto alpha = [&](int x, int y) { return icon->rgba[(y * 32 + x) * 4 + 3]; };
    EXPECT_EQ(alpha(0, 0), 0);
    EXPECT_EQ(alpha(31, 31), 0);
    EXPECT_EQ(alpha(16, 16), 255);
}

// Little-endian, as in .ico files. The casts to unsigned char matter where char is signed: a byte
// of 0x80 or more would otherwise turn negative and set the upper bits of the result.
std::uint16_t u16(const std::string& s, std::size_t at) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8);
}
std::uint32_t u32(const std::string& s, std::size_t at) {
    return u16(s, at) | static_cast<std::uint32_t>(u16(s, at + 2)) << 16;
}
// Big-endian, as PNG stores its numbers: the bytes 0, 0, 1, 0 give 256.
std::uint32_t be32(const std::string& s, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(s[at + i]);
    return v;
}

// The executable's icon: six 32-bit PNG images of 16 to 256 pixels.
TEST(ContextDefaultIcon, IcoHoldsSixPngSizes) {
    std::ifstream in(KELVANE_ICON_ICO, std::ios::binary);
    ASSERT_TRUE(in) << KELVANE_ICON_ICO;
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string ico = ss.str();
    ASSERT_GE(ico.size(), 6u);
    EXPECT_EQ(u16(ico, 0), 0);
    EXPECT_EQ(u16(ico, 2), 1);  // icon, not cursor
    // Must hold before the loop, which takes exactly six entries and pairs entry i with sizes[i];
    // the order in the file therefore counts too.
    ASSERT_EQ(u16(ico, 4), 6);
    const std::uint32_t sizes[] = {16, 24, 32, 48, 64, 256};
    for (int i = 0; i < 6; ++i) {
        // The header takes 6 bytes and each directory entry 16, so entry 2 starts at 38.
        const std::size_t e = 6 + 16 * i;
        // The side is stored in one byte, which cannot hold 256; the format writes 0 for it.
        const std::uint32_t side = static_cast<unsigned char>(ico[e]) == 0 ? 256 : static_cast<unsigned char>(ico[e]);
        EXPECT_EQ(side, sizes[i]);
        EXPECT_EQ(u16(ico, e + 4), 1);   // planes
        EXPECT_EQ(u16(ico, e + 6), 32);  // bits per pixel
        const std::uint32_t length = u32(ico, e + 8), offset = u32(ico, e + 12);
        // The sum is formed in std::size_t, so that with 64-bit sizes two large 32-bit values
        // cannot wrap round and pass.
        ASSERT_LE(std::size_t{offset} + length, ico.size());
        const std::string png = ico.substr(offset, length);
        ASSERT_EQ(png.substr(0, 8), "\x89PNG\r\n\x1a\n");
        // After the 8-byte signature come the chunk's length (8 to 11) and type (12 to 15); width
        // and height follow at 16 and 20. The image's real size is thus compared with the one its
        // directory entry states.
        EXPECT_EQ(png.substr(12, 4), "IHDR");
        EXPECT_EQ(be32(png, 16), sizes[i]);
        EXPECT_EQ(be32(png, 20), sizes[i]);
        EXPECT_EQ(png[24], 8);  // bits per channel
        EXPECT_EQ(png[25], 6);  // RGBA
    }
}

}  // namespace
}  // namespace kelvane::context
