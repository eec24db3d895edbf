#pragma once
// A notification-area (tray) icon with a tooltip, an RGBA image and a popup menu of plain
// items. Releasing the left or the right mouse button over the icon opens the menu; the
// chosen item's id reaches `on_menu` on the message loop of the thread that added the icon
// (messages.hpp). After an Explorer restart the layer adds its icons again by itself.
//
// Win32: Shell_NotifyIconW with a hidden message window of the layer; the menu is
// CreatePopupMenu + TrackPopupMenu. Stand-in: the icons live in the model (describe_screen
// shows them); standin::invoke_tray_item chooses an item as a click would.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr DWORD NIM_ADD = 0x0;
inline constexpr DWORD NIM_MODIFY = 0x1;
inline constexpr DWORD NIM_DELETE = 0x2;

struct RgbaImage {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
    bool empty() const { return width <= 0 || height <= 0 || rgba.empty(); }
};

struct TrayMenuItem {
    UINT id = 0;  // not 0: Win32's menu answers 0 for "nothing chosen"
    std::string text;
    bool enabled = true;
};

struct NotifyIcon {
    UINT id = 0;                                // the caller's icon id
    std::string tip;                            // tooltip
    RgbaImage image;                            // empty: no image
    std::vector<TrayMenuItem> menu;             // in display order
    std::function<void(UINT item_id)> on_menu;  // kept from NIM_ADD unless NIM_MODIFY sets one
};

// NIM_ADD (fails when the id exists), NIM_MODIFY (tip, image, menu, handler), NIM_DELETE.
bool Shell_NotifyIconW(DWORD message, const NotifyIcon& icon);

}  // namespace kelvane::platform
