#pragma once
// The peripherals script runner.
#include "shell/handle.hpp"

namespace kelvane::custom {

// Starts the script runner.
void scripts_start(const shell::ShellHandle& app);

}  // namespace kelvane::custom
