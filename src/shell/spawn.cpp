/*
 * Holds the per-thread name that spawn_detached sets and worker_thread_name reads.
 */
#include "shell/spawn.hpp"

namespace kelvane::shell::detail {

std::string& current_worker_name() {
    thread_local std::string name;
    return name;
}

}  // namespace kelvane::shell::detail
