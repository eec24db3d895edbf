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
// (standin::stop_explorer) opening the view fails.
#include <expected>
#include <memory>
#include <string>

#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr DWORD FWF_NOICONS = 0x00001000;

class DesktopFolderView {
public:
    virtual ~DesktopFolderView() = default;
    virtual std::expected<DWORD, std::string> GetCurrentFolderFlags() = 0;
    // Sets the flags in `mask` to the bits of `flags`.
    virtual std::expected<void, std::string> SetCurrentFolderFlags(DWORD mask, DWORD flags) = 0;
};

// CoInitializeEx(COINIT_APPARTMENTTHREADED) on the calling thread; the result is ignored.
// Nothing on the stand-in.
void com_initialize_sta();
// The desktop's folder view, or the text of the first failing step.
std::expected<std::unique_ptr<DesktopFolderView>, std::string> open_desktop_folder_view();

}  // namespace kelvane::platform
