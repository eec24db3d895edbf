#pragma once
// Explorer's desktop folder view (IFolderView2 of the desktop, reached through the shell's
// window list): its folder flags, of which FWF_NOICONS hides the desktop icons.
//
// Win32: open_desktop_folder_view needs COM initialised as a single-threaded apartment on
// the calling thread (com_initialize_sta), and the view may be used only on that thread.
// An open view becomes useless when Explorer restarts: its calls then fail and it must be
// opened again.
//
// Stand-in: the flags live in a file under the stand-in root, so a hidden-icons state
// outlives the process that set it, as Explorer keeps it. While Explorer is stopped
// (standin::stop_explorer) opening the view fails. The view's items are the Recycle Bin
// ("Корзина") and the entries of the two Desktop folders (shell_folders.hpp), a shortcut's
// ".lnk" left out of its display name. Positions and the spacing live in explorer.json too:
//   { "folder_flags": 560, "spacing": [76, 100], "positions": { "<parsing name>": [x, y] } }
// (view coordinates, the virtual screen's top-left being 0,0; standin::set_desktop_item_position
// and standin::set_desktop_view_spacing write them). An item without a position takes the
// next free cell of the auto-arrange grid, column by column from the primary monitor's
// work-area corner. Without "spacing" GetSpacing fails, and the grid uses 76 x 100.
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr DWORD FWF_NOICONS = 0x00001000;

class DesktopFolderView {
public:
    virtual ~DesktopFolderView() = default;
    virtual std::expected<DWORD, std::string> GetCurrentFolderFlags() = 0;
    // Sets the flags in `mask` to the bits of `flags`.
    virtual std::expected<void, std::string> SetCurrentFolderFlags(DWORD mask, DWORD flags) = 0;

    // One item of the view: its desktop-absolute parsing name and normal display name
    // (empty when the shell gives none) and its position (IFolderView::GetItemPosition).
    struct Item {
        std::string parsing_name;
        std::string display_name;
        POINT position;
    };
    // Every item of the view (SVGIO_ALLVIEW) in the view's order: ItemCount, GetFolder and
    // GetCurFolder once, then Item, the shell item and the position of each index. A failure
    // of the first three fails the call; an index whose child list, shell item or position
    // fails is left out.
    virtual std::expected<std::vector<Item>, std::string> Items() = 0;
    // IFolderView::GetSpacing.
    virtual std::expected<POINT, std::string> GetSpacing() = 0;
};

// CoInitializeEx(COINIT_APPARTMENTTHREADED) on the calling thread; the result is ignored.
// Nothing on the stand-in.
void com_initialize_sta();
// The desktop's folder view, or the text of the first failing step.
std::expected<std::unique_ptr<DesktopFolderView>, std::string> open_desktop_folder_view();

}  // namespace kelvane::platform
