// The shell's item images: IShellItemImageFactory, read back as a top-down 32-bit DIB.
#include "platform/shell_item_image.hpp"
#include "platform/win32/common.hpp"

#include <shobjidl.h>

namespace kelvane::platform {

// Asks the shell for an HBITMAP fitting a square of the given size, then copies its pixels into a
// plain byte buffer through GDI. The calling thread needs COM initialized.
std::expected<ShellBitmap, std::string> shell_item_image(std::string_view parsing_name, std::int32_t size,
                                                         DWORD flags) {
    const std::wstring name = win32::wide(parsing_name);
    IShellItemImageFactory* factory = nullptr;
    HRESULT hr = SHCreateItemFromParsingName(name.c_str(), nullptr, IID_IShellItemImageFactory,
                                             reinterpret_cast<void**>(&factory));
    if (FAILED(hr) || !factory) return std::unexpected(win32::hresult_text(hr));
    ::HBITMAP bitmap = nullptr;
    hr = factory->GetImage(::SIZE{size, size}, static_cast<SIIGBF>(flags), &bitmap);
    // Nothing after this needs the factory, so one release covers both outcomes. The bitmap now
    // belongs to this function, and each later exit must delete it.
    factory->Release();
    if (FAILED(hr) || !bitmap) return std::unexpected(win32::hresult_text(hr));

    ::BITMAP info{};
    if (GetObjectW(bitmap, sizeof info, &info) == 0 || info.bmWidth <= 0 || info.bmHeight <= 0) {
        DeleteObject(bitmap);
        return std::unexpected(std::string("GetObjectW"));
    }
    // The dimensions come from the bitmap, as the shell may return an image smaller than asked.
    ShellBitmap out;
    out.width = info.bmWidth;
    out.height = info.bmHeight;
    // Rows of 32-bit pixels need no padding, so a 48 by 32 image takes 48 * 32 * 4 = 6144 bytes.
    out.bgra.resize(static_cast<std::size_t>(out.width) * out.height * 4);
    ::BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    bi.bmiHeader.biWidth = out.width;
    bi.bmiHeader.biHeight = -out.height;  // rows top to bottom
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 32;
    bi.bmiHeader.biCompression = BI_RGB;
    ::HDC screen = GetDC(nullptr);
    const int rows =
        GetDIBits(screen, bitmap, 0, static_cast<::UINT>(out.height), out.bgra.data(), &bi, DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // Deleted before rows is tested, so the failing exit releases it too.
    DeleteObject(bitmap);
    if (rows == 0) return std::unexpected(std::string("GetDIBits"));
    return out;
}

}  // namespace kelvane::platform
