#pragma once
// The Win32 side of the default window icon (Windows builds only).
#include <optional>

#include <windows.h>

#include "context/icon.hpp"

namespace kelvane::context::win32 {

// Icon group 32512 of `module` at the system's large-icon size, by the pixel rules of
// icon_to_rgba; nothing when the module has no such icon or it cannot be read.
std::optional<RgbaImage> load_window_icon(HMODULE module);

}  // namespace kelvane::context::win32
