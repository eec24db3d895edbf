#pragma once
// For a desktop the program cannot draw on (a Windows without the web view runtime, where
// every window would paint nothing over what is there): while it is on, no window is shown
// (ShowWindow does nothing but hide, SetWindowPos drops SWP_SHOWWINDOW), no application
// desktop toolbar takes a strip of the screen (SHAppBarMessage answers the messages by
// which a bar registers and places itself with TRUE at once, the rectangle as asked) and
// Explorer's desktop icons are never hidden (a folder-flags change that would set
// FWF_NOICONS leaves that flag out and still reports success). The windows go on existing
// at their places, for the browser host that shows their pages instead. Both backends
// follow it.
#include "platform/types.hpp"

namespace kelvane::platform {

void keep_windows_off_screen(bool on = true);
bool windows_off_screen();

// The app-bar messages about the bar itself (not the queries about the taskbar).
bool appbar_own_message(DWORD message);

}  // namespace kelvane::platform
