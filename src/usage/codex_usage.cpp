#include "usage/codex_usage.hpp"

namespace kelvane::usage {

void codex_usage_loop(shell::ShellHandle) {
    // Not built yet: Codex's usage limits; the loop ends at once.
}

}  // namespace kelvane::usage
