// How the bar joins the program (state/subsystem.hpp).
#include "bar/app_bars.hpp"
#include "bar/bar_commands.hpp"
#include "bar/bar_modes.hpp"
#include "bar/autohide.hpp"
#include "bar/sticky.hpp"
#include "state/settings_reactions.hpp"

namespace kelvane::bar {

const state::Subsystem& subsystem() {
    static const state::Subsystem s{
        .name = "bar",
        .register_commands = &register_bar_commands,
        .settings_reactions =
            {
                state::bar_metrics_changed({
                    .metrics =
                        [](const state::Settings& settings) {
                            const auto m = bar_metrics(settings);
                            return state::BarMetricsValues{m.height, m.top, m.side};
                        },
                    .labels =
                        [] {
                            std::vector<std::string> labels;
                            for (const auto& entry : snapshot_app_bars()) labels.push_back(entry.label);
                            return labels;
                        },
                    .set =
                        [](const std::string& label, int height, int top, int side, int bottom) {
                            set_bar_metrics(label, BarPixels{height, top, side, bottom});
                        },
                }),
                state::bar_modes_changed(
                    [](const shell::ShellHandle& app, const state::Settings& previous,
                       const std::map<std::string, std::string>& modes) { apply_bar_modes(app, &previous, modes); }),
            },
        .starters =
            {
                state::thread_starter(state::StartStage::AfterBarModes, 10, "bar_autohide_thread",
                                      [](shell::ShellHandle app) { bar_autohide_thread(app); }),
                state::thread_starter(state::StartStage::AfterBarModes, 20, "sticky_hook_thread",
                                      [](shell::ShellHandle) { sticky_hook_thread(); }),
            },
    };
    return s;
}

}  // namespace kelvane::bar
