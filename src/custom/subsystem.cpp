// How the custom-command widgets and the script runner join the program
// (state/subsystem.hpp).
#include "custom/subsystem.hpp"

#include "custom/custom_commands.hpp"
#include "custom/scripts.hpp"
#include "state/settings.hpp"
#include "state/settings_file.hpp"

namespace kelvane::custom {

// The reaction pairs a test on the old and new settings with the action to take; start is moved
// into the action, which keeps it for later changes.
state::SettingsReaction custom_items_reaction(StartCustom start) {
    return {
        "custom_items",
        [](const state::Settings& old, const state::Settings& now) {
            // Either part is enough, because start receives both and its result may depend on the
            // bar's items as well.
            return !base::json_equal(old.custom_items, now.custom_items) ||
                   !base::json_equal(old.bar_items, now.bar_items);
        },
        [start = std::move(start)](const shell::ShellHandle& app, const state::Settings&, const state::Settings& now) {
            // An empty std::function would throw when called, so a reaction built without a start
            // does nothing.
            if (start) start(app, now.custom_items, now.bar_items);
        }};
}

const state::Subsystem& subsystem() {
    using state::StartStage;
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid.
    static const state::Subsystem s{
        .name = "custom",
        .register_commands = &register_custom_commands,
        .settings_reactions = {custom_items_reaction(&custom_start)},
        .starters =
            {
                {StartStage::Background, "scripts", [](const shell::ShellHandle& app) { scripts_start(app); }},
                {StartStage::Background, "custom_commands",
                 [](const shell::ShellHandle& app) {
                     // A starter is handed no settings, so it loads them itself and then makes the
                     // same call as the reaction.
                     const auto settings = state::settings_load();
                     custom_start(app, settings.custom_items, settings.bar_items);
                 }},
            },
    };
    return s;
}

}  // namespace kelvane::custom
