// Tray icons on the stand-in: kept in the model for the virtual screen; a menu choice comes
// from standin::invoke_tray_item and runs on the adding thread's loop.
#include "platform/stand-in/model.hpp"
#include "platform/tray.hpp"

namespace kelvane::platform {

using standin::detail::current_tid;
using standin::detail::Tx;

bool Shell_NotifyIconW(DWORD message, const NotifyIcon& icon) {
    Tx tx;
    auto& tray = tx.md.tray;
    auto it = tray.find(icon.id);
    switch (message) {
    case NIM_ADD:
        if (it != tray.end()) return false;
        tray[icon.id] = standin::detail::TrayEntry{icon, current_tid()};
        tx.touch();
        return true;
    case NIM_MODIFY: {
        if (it == tray.end()) return false;
        auto& cur = it->second.icon;
        cur.tip = icon.tip;
        cur.image = icon.image;
        cur.menu = icon.menu;
        if (icon.on_menu) cur.on_menu = icon.on_menu;
        tx.touch();
        return true;
    }
    case NIM_DELETE:
        if (it == tray.end()) return false;
        tray.erase(it);
        tx.touch();
        return true;
    default: return false;
    }
}

}  // namespace kelvane::platform
