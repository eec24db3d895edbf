#pragma once
// The request commands of the machine monitors: `sys_history`, `procs_watch`,
// `battery_files`.
#include "command/command_table.hpp"

namespace kelvane::monitors {

void register_machine_commands(command::CommandTable& table);

}  // namespace kelvane::monitors
