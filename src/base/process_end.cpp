#include "base/process_end.hpp"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace kelvane::base {

void end_process(int code) {
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    // Ends the process itself when it finds a leak, as the check at a normal exit does.
    __lsan_do_leak_check();
#endif
    std::_Exit(code);
}

}  // namespace kelvane::base
