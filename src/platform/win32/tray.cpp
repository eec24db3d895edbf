// Tray icons over Shell_NotifyIconW, with a hidden window of our own that receives the
// icon's mouse messages and Explorer's "TaskbarCreated", after which the icons are added again.
#include "platform/win32/common.hpp"

#include <shellapi.h>

#include <algorithm>
#include <map>
#include <mutex>

namespace kelvane::platform {

using namespace win32;

namespace {

// WM_APP is 0x8000, so this is 0xBFE2. It stays below 0xC000, where registered messages such as
// TaskbarCreated begin.
constexpr ::UINT kCallback = WM_APP + 0x3FE2;
constexpr wchar_t kClass[] = L"KelvaneTrayWindow";

// Keeps what is needed to add the icon again. Destroying an Icon does not free hicon; the code
// that drops or replaces the entry must do that.
struct Icon {
    NotifyIcon request;
    ::HICON hicon = nullptr;
};

// Guards g_icons and is not recursive, so it must not be held while outside handlers run.
std::mutex g_m;
::HWND g_window = nullptr;
::UINT g_taskbar_created = 0;
std::map<UINT, Icon> g_icons;

::HICON make_icon(const RgbaImage& img) {
    // Needs four bytes per pixel, 1024 for a 16 by 16 image. A null result is allowed, and the
    // entry is then shown without a picture.
    if (img.empty() || img.rgba.size() < static_cast<std::size_t>(img.width) * img.height * 4) return nullptr;
    BITMAPV5HEADER bi{};
    bi.bV5Size = sizeof bi;
    bi.bV5Width = img.width;
    bi.bV5Height = -img.height;  // top-down rows
    bi.bV5Planes = 1;
    bi.bV5BitCount = 32;
    bi.bV5Compression = BI_BITFIELDS;
    // Read as little-endian bytes, these masks put blue first, then green, red and alpha.
    bi.bV5RedMask = 0x00FF0000;
    bi.bV5GreenMask = 0x0000FF00;
    bi.bV5BlueMask = 0x000000FF;
    bi.bV5AlphaMask = 0xFF000000;
    void* bits = nullptr;
    HDC dc = ::GetDC(nullptr);
    HBITMAP color = ::CreateDIBSection(dc, reinterpret_cast<BITMAPINFO*>(&bi), DIB_RGB_COLORS, &bits, nullptr, 0);
    ::ReleaseDC(nullptr, dc);
    if (!color) return nullptr;
    auto* out = static_cast<std::uint8_t*>(bits);
    // Swaps red and blue: the bytes 10 20 30 FF become 30 20 10 FF.
    for (std::size_t i = 0; i < static_cast<std::size_t>(img.width) * img.height; ++i) {
        out[i * 4 + 0] = img.rgba[i * 4 + 2];
        out[i * 4 + 1] = img.rgba[i * 4 + 1];
        out[i * 4 + 2] = img.rgba[i * 4 + 0];
        out[i * 4 + 3] = img.rgba[i * 4 + 3];
    }
    HBITMAP mask = ::CreateBitmap(img.width, img.height, 1, 1, nullptr);
    // CreateIconIndirect copies both bitmaps, so they can be deleted right after it.
    ICONINFO ii{};
    ii.fIcon = TRUE;
    ii.hbmColor = color;
    ii.hbmMask = mask;
    ::HICON icon = ::CreateIconIndirect(&ii);
    ::DeleteObject(color);
    if (mask) ::DeleteObject(mask);
    return icon;
}

// The window and the id together name the icon to the shell, so adding, changing and deleting must
// all build their data here.
NOTIFYICONDATAW make_data(const Icon& icon) {
    NOTIFYICONDATAW nid{};
    nid.cbSize = sizeof nid;
    nid.hWnd = g_window;
    nid.uID = icon.request.id;
    // Without NIF_ICON the shell ignores hIcon, so a missing picture does not replace one already
    // shown.
    nid.uFlags = NIF_MESSAGE | NIF_TIP | (icon.hicon ? NIF_ICON : 0);
    nid.uCallbackMessage = kCallback;
    nid.hIcon = icon.hicon;
    const std::wstring tip = wide(icon.request.tip);
    // Leaves room for the closing zero: szTip holds 128 units, so a tip of 200 keeps its first
    // 127.
    const std::size_t n = std::min<std::size_t>(tip.size(), std::size(nid.szTip) - 1);
    std::copy_n(tip.data(), n, nid.szTip);
    nid.szTip[n] = L'\0';
    return nid;
}

void show_menu(UINT icon_id) {
    std::vector<TrayMenuItem> items;
    std::function<void(UINT)> handler;
    {
        // Menu and handler are copied so the lock is gone before the menu opens. The menu runs its
        // own message loop, and the handler may call Shell_NotifyIconW, which takes the same lock.
        std::lock_guard g(g_m);
        auto it = g_icons.find(icon_id);
        if (it == g_icons.end()) return;
        items = it->second.request.menu;
        handler = it->second.request.on_menu;
    }
    HMENU menu = ::CreatePopupMenu();
    if (!menu) return;
    for (const auto& item : items)
        ::AppendMenuW(menu, MF_STRING | (item.enabled ? 0 : MF_GRAYED), item.id, wide(item.text).c_str());
    ::POINT pt{};
    ::GetCursorPos(&pt);
    // The menu closes on a click elsewhere only when our window is in the foreground.
    ::SetForegroundWindow(g_window);
    // Returns the chosen item's id, or 0 if the menu closed without a choice, so an item with id 0
    // could not be told apart from none.
    const int chosen =
        ::TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, pt.x, pt.y, 0, g_window, nullptr);
    ::PostMessageW(g_window, WM_NULL, 0, 0);
    ::DestroyMenu(menu);
    if (chosen > 0 && handler) handler(static_cast<UINT>(chosen));
}

LRESULT CALLBACK tray_proc(::HWND h, ::UINT msg, ::WPARAM wp, ::LPARAM lp) {
    if (msg == kCallback) {
        // The shell puts the icon's id in wp and the mouse message in lp.
        const auto event = static_cast<::UINT>(LOWORD(lp));
        if (event == WM_LBUTTONUP || event == WM_RBUTTONUP) show_menu(static_cast<UINT>(wp));
        return 0;
    }
    // The value is 0 until it is registered, and the first test keeps WM_NULL, which is also 0,
    // from matching.
    if (g_taskbar_created && msg == g_taskbar_created) {
        std::lock_guard g(g_m);
        // A restarted Explorer knows none of the icons, so each is added again with the picture
        // kept in its entry.
        for (auto& [id, icon] : g_icons) {
            auto nid = make_data(icon);
            ::Shell_NotifyIconW(NIM_ADD, &nid);
        }
        return 0;
    }
    return ::DefWindowProcW(h, msg, wp, lp);
}

// Runs under g_m and creates the window once. The window belongs to the thread that adds the first
// icon, and that thread must keep handling messages or clicks will not arrive.
bool ensure_window() {
    if (g_window) return true;
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = tray_proc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    ::RegisterClassExW(&wc);
    g_taskbar_created = ::RegisterWindowMessageW(L"TaskbarCreated");
    // A plain hidden top-level window: message-only windows miss the TaskbarCreated broadcast.
    g_window = ::CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                                 ::GetModuleHandleW(nullptr), nullptr);
    return g_window != nullptr;
}

}  // namespace

bool Shell_NotifyIconW(DWORD message, const NotifyIcon& icon) {
    std::lock_guard g(g_m);
    auto it = g_icons.find(icon.id);
    switch (message) {
    case NIM_ADD: {
        // An id already in use is refused, and the window must exist before make_data puts it in
        // the request.
        if (it != g_icons.end() || !ensure_window()) return false;
        Icon entry{icon, make_icon(icon.image)};
        auto nid = make_data(entry);
        // The entry is stored only after the shell accepts it, so a failed add leaves nothing
        // behind and frees its picture.
        if (!::Shell_NotifyIconW(NIM_ADD, &nid)) {
            if (entry.hicon) ::DestroyIcon(entry.hicon);
            return false;
        }
        g_icons.emplace(icon.id, std::move(entry));
        return true;
    }
    case NIM_MODIFY: {
        if (it == g_icons.end()) return false;
        Icon& cur = it->second;
        // Saved because the next line overwrites the whole request; a change without a handler
        // keeps the earlier one.
        auto handler = cur.request.on_menu;
        cur.request = icon;
        if (!icon.on_menu) cur.request.on_menu = handler;
        if (cur.hicon) ::DestroyIcon(cur.hicon);
        cur.hicon = make_icon(icon.image);
        auto nid = make_data(cur);
        return ::Shell_NotifyIconW(NIM_MODIFY, &nid) != FALSE;
    }
    // The entry goes even if the shell refuses, so a deleted icon does not return when the taskbar
    // is created again.
    case NIM_DELETE: {
        if (it == g_icons.end()) return false;
        auto nid = make_data(it->second);
        const bool ok = ::Shell_NotifyIconW(NIM_DELETE, &nid) != FALSE;
        if (it->second.hicon) ::DestroyIcon(it->second.hicon);
        g_icons.erase(it);
        return ok;
    }
    default: return false;
    }
}

}  // namespace kelvane::platform
