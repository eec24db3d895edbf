// Opening an address, the same over either backend.
#include "platform/shell_execute.hpp"

namespace kelvane::platform {

std::intptr_t open_address(std::string_view address) {
    (void)AllowSetForegroundWindow(ASFW_ANY);
    return ShellExecuteW(HWND{}, "open", address, "", "", SW_SHOWNORMAL);
}

}  // namespace kelvane::platform
