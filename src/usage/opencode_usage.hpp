#pragma once
// Reads OpenCode's database for its usage.
#include "shell/handle.hpp"

namespace kelvane::usage {

// The thread body.
void opencode_usage_loop(shell::ShellHandle app);

}  // namespace kelvane::usage
