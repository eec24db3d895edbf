// Application desktop toolbars over shell32.
#include "platform/win32/common.hpp"

#include <shellapi.h>

#include "platform/off_screen.hpp"

namespace kelvane::platform {

using namespace win32;

UINT_PTR SHAppBarMessage(DWORD message, APPBARDATA& data) {
    if (windows_off_screen() && appbar_own_message(message)) return TRUE;
    ::APPBARDATA d{};
    d.cbSize = sizeof d;
    d.hWnd = to_win(data.hWnd);
    d.uCallbackMessage = data.uCallbackMessage;
    d.uEdge = data.uEdge;
    d.rc = to_win(data.rc);
    d.lParam = data.lParam;
    UINT_PTR r = ::SHAppBarMessage(message, &d);
    data.rc = from_win(d.rc);
    data.uEdge = d.uEdge;
    return r;
}

static_assert(sizeof(::APPBARDATA) == 48);

}  // namespace kelvane::platform
