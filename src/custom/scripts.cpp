#include "custom/scripts.hpp"

namespace kelvane::custom {

void scripts_start(const shell::ShellHandle&) {
    // Not built yet: the peripherals script runner; nothing is started.
}

}  // namespace kelvane::custom
