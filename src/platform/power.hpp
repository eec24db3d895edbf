#pragma once
// Locking the workstation and asking the system to suspend or hibernate.
//
// Stand-in: both are recorded (standin::recorded_calls(), also appended to calls.jsonl) and
// succeed; nothing is locked or suspended. LockWorkStation is recorded with no arguments,
// SetSuspendState with its three flags as "true"/"false".
#include <expected>

#include "platform/types.hpp"

namespace kelvane::platform {

// Nothing, or the thread's last error code (GetLastError) when the call failed.
std::expected<void, DWORD> LockWorkStation();
// powrprof's SetSuspendState: hibernate (true) or suspend (false); `force` is ignored by
// current Windows; `disable_wake_events` keeps wake timers from ending the sleep. Returns
// whether the request was accepted; on success it returns only after the system has woken.
bool SetSuspendState(bool hibernate, bool force, bool disable_wake_events);

}  // namespace kelvane::platform
