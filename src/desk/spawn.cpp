/*
 * Keeps one mutable name per thread, empty until a caller assigns it.
 */
#include "desk/spawn.hpp"

namespace kelvane::desk::detail {

std::string& current_worker_name() {
    thread_local std::string name;
    return name;
}

}  // namespace kelvane::desk::detail
