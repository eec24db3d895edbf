#pragma once

namespace kelvane::base {

// Ends the process with `code` once its own work is done: flushes the standard streams and
// leaves without running the static destructors, which would free state that the
// background threads (they run until the process ends) may still be using. A build with
// the address sanitizer still gets its leak check.
[[noreturn]] void end_process(int code);

}  // namespace kelvane::base
