#pragma once
// The pointer position in physical screen pixels. Stand-in: moved only by SetCursorPos and
// by the control interface (standin::move_pointer, fed by the virtual screen).
#include "platform/types.hpp"

namespace kelvane::platform {

bool GetCursorPos(POINT& out);
bool SetCursorPos(int x, int y);

}  // namespace kelvane::platform
