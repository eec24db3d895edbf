// The Win32 icon loader and the version resource against this test program's own
// resources, which are the program's (kelvane_app_resources).
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <windows.h>

#include "context/app_context.hpp"
#include "context/win32/default_icon.hpp"

namespace kelvane::context {
namespace {

// Expects the size the system asks for, passed through the same icon_dimension fallback, so the
// test holds at display scalings where large icons are not 32 pixels.
TEST(ContextWin32Icon, LoadsIconGroupOfTheProgramAtTheLargeIconSize) {
    auto icon = load_default_window_icon();
    ASSERT_TRUE(icon);
    const auto width = static_cast<std::uint32_t>(icon_dimension(GetSystemMetrics(SM_CXICON)));
    const auto height = static_cast<std::uint32_t>(icon_dimension(GetSystemMetrics(SM_CYICON)));
    ASSERT_EQ(icon->width, width);
    ASSERT_EQ(icon->height, height);
    ASSERT_EQ(icon->rgba.size(), std::size_t{width} * height * 4);
    // Gives a pointer to the pixel's R, G, B, A bytes; index 3 is alpha.
    auto px = [&](std::uint32_t x, std::uint32_t y) { return &icon->rgba[(y * width + x) * 4]; };
    EXPECT_EQ(px(0, 0)[3], 0);
    EXPECT_EQ(px(width / 2, height / 2)[3], 255);
    // The tile is blue: after the swap blue must be the strongest channel, not red.
    const std::uint8_t* edge = px(width / 10, height / 2);
    EXPECT_GT(edge[2], edge[0]);
}

TEST(ContextWin32Icon, NoIconWithoutTheResource) {
    EXPECT_FALSE(win32::load_window_icon(GetModuleHandleW(L"kernel32.dll")));
    // A null module yields no icon either, although this program has one of its own.
    EXPECT_FALSE(win32::load_window_icon(nullptr));
}

TEST(ContextWin32Icon, VersionResource) {
    wchar_t path[MAX_PATH];
    ASSERT_GT(GetModuleFileNameW(nullptr, path, MAX_PATH), 0u);
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path, &handle);
    ASSERT_GT(size, 0u);
    std::vector<char> data(size);
    ASSERT_TRUE(GetFileVersionInfoW(path, 0, size, data.data()));

    // Will point into `data`, so the buffer has to stay alive and unchanged while the fields are
    // read.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // The high word is the major number and the low word the minor one. MAKELONG takes the low
    // word first, so (1, 0) means 0.1; the remaining two parts are in the LS field.
    EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwFileVersionLS, 0u);
    EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));

    // Looks up one string in the block whose name ContextIdentity expects in `string_table`. A
    // missing key gives an empty string, so the comparison fails and the remaining keys are still
    // checked.
    auto text = [&](const wchar_t* key) {
        std::wstring query = std::wstring(L"\\StringFileInfo\\000004b0\\") + key;
        wchar_t* value = nullptr;
        UINT chars = 0;
        if (!VerQueryValueW(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars))
            return std::wstring();
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"ProductName"), L"Kelvane");
    EXPECT_EQ(text(L"FileDescription"), L"Kelvane");
    EXPECT_EQ(text(L"FileVersion"), L"0.1.0");
    EXPECT_EQ(text(L"ProductVersion"), L"0.1.0");
}

}  // namespace
}  // namespace kelvane::context
