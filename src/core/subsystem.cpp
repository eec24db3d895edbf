// How core's own parts join the program (state/subsystem.hpp). Core's commands are the
// dispatcher's built-ins, registered by build_command_table itself.
#include "core/autostart.hpp"
#include "core/subsystems.hpp"
#include "core/updater.hpp"
#include "state/settings.hpp"
#include "state/settings_file.hpp"

namespace kelvane::core {

state::SettingsReaction autostart_reaction(std::function<void(bool enabled)> sync) {
    return {"autostart",
            [](const state::Settings& old, const state::Settings& now) { return old.autostart != now.autostart; },
            [sync = std::move(sync)](const shell::ShellHandle&, const state::Settings&, const state::Settings& now) {
                if (sync) sync(now.autostart);
            }};
}

const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "core",
        .register_commands = nullptr,
        .settings_reactions = {autostart_reaction([](bool on) { sync_autostart(on); })},
        .starters =
            {
                {StartStage::Background, "autostart",
                 [](const shell::ShellHandle&) { sync_autostart(state::settings_load().autostart); }},
                state::thread_starter(StartStage::Background, "update_worker",
                                      [](shell::ShellHandle app) { update_worker(app); }),
            },
    };
    return s;
}

}  // namespace kelvane::core
