#include "core/updater.hpp"

namespace kelvane::core {

void update_worker(shell::ShellHandle) {
    // Not built yet: the update check; until then the update thread ends at once.
}

}  // namespace kelvane::core
