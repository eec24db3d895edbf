#pragma once
// The tray icon as the shell offers it: text ids for the icon and its items, the menu
// event on the main thread.
#include <functional>
#include <string>
#include <vector>

#include "platform/tray.hpp"

namespace kelvane::shell {

class ShellHandle;

struct TrayItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayIconSpec {
    std::string id;
    std::string tooltip;
    platform::RgbaImage image;   // empty: no image
    std::vector<TrayItem> menu;  // in display order
    // The chosen item's id, on the main thread.
    std::function<void(const ShellHandle&, const std::string& item_id)> on_menu;
};

}  // namespace kelvane::shell
