#pragma once
// The bar's descriptor (state/subsystem.hpp) and its reactions to a settings change, each
// built from the calls it makes so that tests can hand their own.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "shell/handle.hpp"
#include "state/subsystem.hpp"

namespace kelvane::bar {

// A bar's size from the settings, logical pixels.
struct BarMetricsValues {
    double height = 0;
    double top = 0;
    double side = 0;
    bool operator==(const BarMetricsValues&) const = default;
};

// The bar's size changed (metrics(old) != metrics(now)): for every label of `labels()`
// whose window exists, `set(app, label, height, top, side, bottom)` on the main thread, in
// physical pixels of that window's scale, with the shell the reaction ran for.
struct BarMetricsCalls {
    std::function<BarMetricsValues(const state::Settings&)> metrics;
    std::function<std::vector<std::string>()> labels;
    std::function<void(const shell::ShellHandle& app, const std::string& label, int height, int top, int side,
                       int bottom)>
        set;
};
state::SettingsReaction bar_metrics_reaction(BarMetricsCalls calls);

// The bar modes changed: `apply(app, previous, modes)` on the main thread.
using ApplyBarModes = std::function<void(const shell::ShellHandle&, const state::Settings& previous,
                                         const std::map<std::string, std::string>& modes)>;
state::SettingsReaction bar_modes_reaction(ApplyBarModes apply);

const state::Subsystem& subsystem();

}  // namespace kelvane::bar
