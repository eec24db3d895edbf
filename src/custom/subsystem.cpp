// How the custom-command widgets and the script runner join the program
// (state/subsystem.hpp).
#include "custom/custom_commands.hpp"
#include "custom/scripts.hpp"
#include "state/settings.hpp"
#include "state/settings_file.hpp"
#include "state/settings_reactions.hpp"

namespace kelvane::custom {

const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "custom",
        .register_commands = nullptr,
        .settings_reactions = {state::custom_items_changed(
            [](const shell::ShellHandle& app, const base::Json& items, const base::Json& bar_items) {
                custom_start(app, items, bar_items);
            })},
        .starters =
            {
                {StartStage::Background, 30, "scripts", [](const shell::ShellHandle& app) { scripts_start(app); }},
                {StartStage::Background, 120, "custom_commands",
                 [](const shell::ShellHandle& app) {
                     const auto settings = state::settings_load();
                     custom_start(app, settings.custom_items, settings.bar_items);
                 }},
            },
    };
    return s;
}

}  // namespace kelvane::custom
