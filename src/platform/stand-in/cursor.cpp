#include <algorithm>

#include "platform/cursor.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

namespace standin::detail {
// The pointer stays on the monitors, as Windows keeps it.
POINT clamp_to_monitors(const Model& md, POINT pt) {
    if (md.monitors.empty()) return pt;
    RECT probe{pt.x, pt.y, pt.x + 1, pt.y + 1};
    const RECT& m = md.monitors[monitor_index_from_rect(md, probe, nullptr)].cfg.rect;
    return POINT{std::clamp(pt.x, m.left, m.right - 1), std::clamp(pt.y, m.top, m.bottom - 1)};
}
}  // namespace standin::detail

bool GetCursorPos(POINT& out) {
    standin::detail::Tx tx;
    out = tx.md.pointer;
    return true;
}

bool SetCursorPos(int x, int y) {
    standin::detail::Tx tx;
    POINT p = standin::detail::clamp_to_monitors(tx.md, POINT{x, y});
    if (p != tx.md.pointer) tx.touch();
    tx.md.pointer = p;
    return true;
}

}  // namespace kelvane::platform
