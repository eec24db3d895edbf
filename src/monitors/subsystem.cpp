// How the system monitors join the program (state/subsystem.hpp).
#include "monitors/subsystem.hpp"

#include "monitors/machine_commands.hpp"
#include "monitors/processes.hpp"
#include "monitors/stats.hpp"
#include "monitors/vpn.hpp"

namespace kelvane::monitors {

// Hands the program one description of the monitors: the function that registers their commands
// and the starters of their three background threads, each of which runs an endless loop. It is
// built on the first call and shared by later ones, so callers may keep the reference until the
// program exits.
const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "monitors",
        .register_commands = &register_machine_commands,
        .settings_reactions = {},
        .starters =
            {
                state::thread_starter(StartStage::Background, "stats_thread",
                                      [](shell::ShellHandle app) { stats_thread(app); }),
                state::thread_starter(StartStage::Background, "vpn_thread",
                                      [](shell::ShellHandle app) { vpn_thread(app); }),
                state::thread_starter(StartStage::Background, "procs_thread",
                                      [](shell::ShellHandle app) { procs_thread(app); }),
            },
    };
    return s;
}

}  // namespace kelvane::monitors
