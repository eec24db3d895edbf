// Synthetic keyboard input over user32.
#include "platform/win32/common.hpp"

#include <vector>

namespace kelvane::platform {

UINT SendInput(std::span<const KEYBDINPUT> inputs) {
    if (inputs.empty()) return 0;
    std::vector<::INPUT> records(inputs.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        records[i].type = INPUT_KEYBOARD;
        records[i].ki.wVk = inputs[i].wVk;
        records[i].ki.wScan = inputs[i].wScan;
        records[i].ki.dwFlags = inputs[i].dwFlags;
        records[i].ki.time = inputs[i].time;
        records[i].ki.dwExtraInfo = static_cast<::ULONG_PTR>(inputs[i].dwExtraInfo);
    }
    return ::SendInput(static_cast<::UINT>(records.size()), records.data(), sizeof(::INPUT));
}

}  // namespace kelvane::platform
