// The program's icons on the stand-in: fixed metrics, recorded loads.
#include <string>

#include "base/env.hpp"
#include "platform/icons.hpp"
#include "platform/stand-in/control.hpp"

namespace kelvane::platform {

int GetSystemMetrics(int index) {
    if (index != SM_CXICON && index != SM_CYICON) return 0;
    if (auto text = base::env_get("KELVANE_SIM_ICON_METRIC")) {
        try {
            return std::stoi(*text);
        } catch (...) {}
    }
    return 32;
}

HICON load_own_icon(int resource, int width, int height, UINT flags) {
    standin::record_call(
        "LoadImageW", {std::to_string(resource), std::to_string(width), std::to_string(height), std::to_string(flags)});
    return HICON{0x1C0};
}

}  // namespace kelvane::platform
