#include "state/subsystem.hpp"

#include <algorithm>

#include "state/bar_css.hpp"
#include "state/settings_commands.hpp"

namespace kelvane::state {

std::vector<SettingsReaction> settings_reactions_of(std::span<const Subsystem* const> subsystems) {
    std::vector<SettingsReaction> all;
    for (const Subsystem* s : subsystems)
        all.insert(all.end(), s->settings_reactions.begin(), s->settings_reactions.end());
    std::stable_sort(all.begin(), all.end(),
                     [](const SettingsReaction& a, const SettingsReaction& b) { return a.rank < b.rank; });
    return all;
}

std::vector<Starter> starters_of(std::span<const Subsystem* const> subsystems, StartStage stage) {
    std::vector<Starter> all;
    for (const Subsystem* s : subsystems)
        for (const Starter& starter : s->starters)
            if (starter.stage == stage) all.push_back(starter);
    std::stable_sort(all.begin(), all.end(), [](const Starter& a, const Starter& b) { return a.rank < b.rank; });
    return all;
}

const Subsystem& subsystem() {
    static const Subsystem s{
        .name = "state",
        .register_commands = &register_settings_commands,
        .settings_reactions = {},
        .starters = {{StartStage::Background, 90, "bar_css",
                      [](const shell::ShellHandle& app) { start_bar_css(app); }}},
    };
    return s;
}

}  // namespace kelvane::state
