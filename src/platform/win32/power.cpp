// Locking and suspending over user32 and powrprof.
#include "platform/win32/common.hpp"

#include <powrprof.h>

namespace kelvane::platform {

std::expected<void, DWORD> LockWorkStation() {
    if (::LockWorkStation()) return {};
    return std::unexpected(static_cast<DWORD>(::GetLastError()));
}

bool SetSuspendState(bool hibernate, bool force, bool disable_wake_events) {
    return ::SetSuspendState(hibernate ? TRUE : FALSE, force ? TRUE : FALSE, disable_wake_events ? TRUE : FALSE) !=
           FALSE;
}

}  // namespace kelvane::platform
