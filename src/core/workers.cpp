#include "core/workers.hpp"

#include "shell/spawn.hpp"

namespace kelvane::core {

void spawn_worker(std::string name, std::function<void()> body) {
    shell::spawn_detached(std::move(name), std::move(body));
}

void update_worker(shell::ShellHandle) {
    // Not built yet: the update check; until then the update thread ends at once.
}

}  // namespace kelvane::core
