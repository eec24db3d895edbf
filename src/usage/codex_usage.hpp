#pragma once
// Reads Codex's session logs for its usage limits.
#include "shell/handle.hpp"

namespace kelvane::usage {

// The thread body.
void codex_usage_loop(shell::ShellHandle app);

}  // namespace kelvane::usage
