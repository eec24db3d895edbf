// How the bar joins the program (state/subsystem.hpp).
#include "bar/subsystem.hpp"

#include <memory>

#include "bar/app_bars.hpp"
#include "bar/autohide.hpp"
#include "bar/bar_commands.hpp"
#include "bar/bar_modes.hpp"
#include "bar/sticky.hpp"
#include "base/pixels.hpp"
#include "state/settings.hpp"

namespace kelvane::bar {

state::SettingsReaction bar_metrics_reaction(BarMetricsCalls calls) {
    auto shared = std::make_shared<const BarMetricsCalls>(std::move(calls));
    return {"bar_metrics",
            [shared](const state::Settings& old, const state::Settings& now) {
                return shared->metrics && shared->labels && shared->set && shared->metrics(old) != shared->metrics(now);
            },
            [shared](const shell::ShellHandle& app, const state::Settings&, const state::Settings& now) {
                const BarMetricsValues after = shared->metrics(now);
                for (const std::string& label : shared->labels()) {
                    auto window = app.get_window(label);
                    if (!window) continue;
                    const double scale = window->scale_factor().value_or(1.0);
                    const int height = base::to_physical_pixels(after.height, scale);
                    const int top = base::to_physical_pixels(after.top, scale);
                    const int side = base::to_physical_pixels(after.side, scale);
                    // A job that cannot be queued is dropped.
                    (void)app.run_on_main([set = shared->set, app, label, height, top, side] {
                        set(app, label, height, top, side, top);
                    });
                }
            }};
}

state::SettingsReaction bar_modes_reaction(ApplyBarModes apply) {
    return {"bar_modes",
            [](const state::Settings& old, const state::Settings& now) { return old.bar_mode != now.bar_mode; },
            [apply = std::move(apply)](const shell::ShellHandle& app, const state::Settings& old,
                                       const state::Settings& now) {
                if (!apply) return;
                (void)app.run_on_main([apply, app, old, modes = now.bar_mode] { apply(app, old, modes); });
            }};
}

const state::Subsystem& subsystem() {
    static const state::Subsystem s{
        .name = "bar",
        .register_commands = &register_bar_commands,
        .settings_reactions =
            {
                bar_metrics_reaction({
                    .metrics =
                        [](const state::Settings& settings) {
                            const auto m = bar_metrics(settings);
                            return BarMetricsValues{m.height, m.top, m.side};
                        },
                    .labels =
                        [] {
                            std::vector<std::string> labels;
                            for (const auto& entry : snapshot_app_bars()) labels.push_back(entry.label);
                            return labels;
                        },
                    .set =
                        [](const shell::ShellHandle& app, const std::string& label, int height, int top, int side,
                           int bottom) {
                            set_bar_metrics(app, label, BarPixels{height, top, side, bottom});
                        },
                }),
                bar_modes_reaction(
                    [](const shell::ShellHandle& app, const state::Settings& previous,
                       const std::map<std::string, std::string>& modes) { apply_bar_modes(app, &previous, modes); }),
            },
        .starters =
            {
                state::thread_starter(state::StartStage::AfterBarModes, "bar_autohide_thread",
                                      [](shell::ShellHandle app) { bar_autohide_thread(app); }),
                state::thread_starter(state::StartStage::AfterBarModes, "sticky_hook_thread",
                                      [](shell::ShellHandle) { sticky_hook_thread(); }),
            },
    };
    return s;
}

}  // namespace kelvane::bar
