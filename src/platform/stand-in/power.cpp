// Power actions on the stand-in: recorded, never carried out.
#include <string>

#include "platform/power.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

std::expected<void, DWORD> LockWorkStation() {
    standin::record_call("LockWorkStation", {});
    return {};
}

bool SetSuspendState(bool hibernate, bool force, bool disable_wake_events) {
    auto text = [](bool v) { return std::string(v ? "true" : "false"); };
    standin::record_call("SetSuspendState", {text(hibernate), text(force), text(disable_wake_events)});
    return true;
}

}  // namespace kelvane::platform
