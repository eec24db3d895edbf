#include "platform/win32/common.hpp"

namespace kelvane::platform {

bool GetCursorPos(POINT& out) {
    ::POINT p{};
    if (!::GetCursorPos(&p)) return false;
    out = POINT{static_cast<LONG>(p.x), static_cast<LONG>(p.y)};
    return true;
}

bool SetCursorPos(int x, int y) { return ::SetCursorPos(x, y) != FALSE; }

}  // namespace kelvane::platform
