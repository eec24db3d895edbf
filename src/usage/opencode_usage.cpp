#include "usage/opencode_usage.hpp"

namespace kelvane::usage {

void opencode_usage_loop(shell::ShellHandle) {
    // Not built yet: OpenCode's usage; the loop ends at once.
}

}  // namespace kelvane::usage
