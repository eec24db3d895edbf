/*
 * Binds three request names to the monitor functions, none of which uses the request's context;
 * the two handlers that return data run in TaskPool mode, while procs_watch runs in Main mode and
 * returns nothing.
 */
#include "monitors/machine_commands.hpp"

#include "monitors/battery.hpp"
#include "monitors/processes.hpp"
#include "monitors/stats.hpp"

namespace kelvane::monitors {

void register_machine_commands(command::CommandTable& table) {
    using command::CommandContext;
    using command::CommandMode;
    table.add("sys_history", CommandMode::TaskPool, [](const CommandContext&) { return sys_history(); });
    table.add("procs_watch", CommandMode::Main, [](const CommandContext&) { procs_watch(); });
    table.add("battery_files", CommandMode::TaskPool,
              [](const CommandContext&) { return battery_files_json(battery_files()); });
}

}  // namespace kelvane::monitors
