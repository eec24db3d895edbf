#pragma once
// The desktop subsystem's process-wide state as a whole.
namespace kelvane::desk::detail {

// Back to the state of a fresh process: no desktop windows or shell handle, Explorer's
// icons not hidden by us, no ready pages, no pending region change, no worker to send to,
// no covered monitors, no layout read or queued for saving.
void reset_for_tests();

}  // namespace kelvane::desk::detail
