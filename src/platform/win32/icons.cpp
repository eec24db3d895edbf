// The program's icons over user32.
// Our header first: <windows.h> defines its constants as macros.
#include "platform/icons.hpp"
#include "platform/win32/common.hpp"

namespace kelvane::platform {

int GetSystemMetrics(int index) { return ::GetSystemMetrics(index); }

HICON load_own_icon(int resource, int width, int height, UINT flags) {
    HMODULE module = ::GetModuleHandleW(nullptr);
    if (module == nullptr) return HICON{};
    HANDLE h = ::LoadImageW(module, MAKEINTRESOURCEW(resource), IMAGE_ICON, width, height, flags);
    return HICON{reinterpret_cast<std::uintptr_t>(h)};
}

}  // namespace kelvane::platform
