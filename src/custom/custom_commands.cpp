#include "custom/custom_commands.hpp"

namespace kelvane::custom {

void custom_start(const shell::ShellHandle&, const base::Json&, const base::Json&) {
    // Not built yet: the custom-command widgets; nothing is started.
}

}  // namespace kelvane::custom
