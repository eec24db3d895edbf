// How core's own parts join the program (state/subsystem.hpp). Core's commands are the
// dispatcher's built-ins, registered by build_command_table itself.
#include "core/autostart.hpp"
#include "core/subsystems.hpp"
#include "core/updater.hpp"
#include "state/settings.hpp"
#include "state/settings_file.hpp"
#include "state/settings_reactions.hpp"

namespace kelvane::core {

const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "core",
        .register_commands = nullptr,
        .settings_reactions = {state::autostart_changed([](bool on) { sync_autostart(on); })},
        .starters =
            {
                {StartStage::Background, 140, "autostart",
                 [](const shell::ShellHandle&) { sync_autostart(state::settings_load().autostart); }},
                state::thread_starter(StartStage::Background, 150, "update_worker",
                                      [](shell::ShellHandle app) { update_worker(app); }),
            },
    };
    return s;
}

}  // namespace kelvane::core
