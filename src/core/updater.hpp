#pragma once
// The update check.
#include "shell/handle.hpp"

namespace kelvane::core {

// Thread function of the update check, every six hours.
void update_worker(shell::ShellHandle app);

}  // namespace kelvane::core
