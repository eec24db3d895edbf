#pragma once
// The reactions to a settings change that settings_set runs after a save. Core hands the
// table over once at setup, built from every subsystem's descriptor (subsystem.hpp); tests
// hand their own. The constructors below name what changed; the subsystem that reacts
// gives what to call. Their ranks keep the order these reactions have always run in.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "shell/handle.hpp"
#include "state/subsystem.hpp"

namespace kelvane::state {

// A bar's size from the settings, logical pixels.
struct BarMetricsValues {
    double height = 0;
    double top = 0;
    double side = 0;
    bool operator==(const BarMetricsValues&) const = default;
};

// The custom commands or the bar's items changed: `start(app, custom_items, bar_items)`.
SettingsReaction custom_items_changed(
    std::function<void(const shell::ShellHandle&, const base::Json& custom_items, const base::Json& bar_items)> start);

// The bar's size changed (metrics(old) != metrics(now)): for every label of `labels()`
// whose window exists, `set(label, height, top, side, bottom)` on the main thread, in
// physical pixels of that window's scale.
struct BarMetricsCalls {
    std::function<BarMetricsValues(const Settings&)> metrics;
    std::function<std::vector<std::string>()> labels;
    std::function<void(const std::string& label, int height, int top, int side, int bottom)> set;
};
SettingsReaction bar_metrics_changed(BarMetricsCalls calls);

// The Claude options changed: `kick(true)` asks for a fetch as soon as allowed (source or
// on/off changed), `kick(false)` only re-reads the settings.
SettingsReaction claude_changed(std::function<void(bool fetch_now)> kick);

// The autostart flag changed: `sync(enabled)`.
SettingsReaction autostart_changed(std::function<void(bool enabled)> sync);

// The desktop icons flag changed: `set_enabled(on)`, then the topic `desk-icons-on`, then
// `refresh()` (the flag first, so the worker sees the new value when it refreshes).
SettingsReaction desk_icons_changed(std::function<void(bool on)> set_enabled, std::function<void()> refresh);

// The music widget's blocked list, or its device, changed.
SettingsReaction music_blocked_changed(std::function<void()> resync);
SettingsReaction music_device_changed(std::function<void()> changed);

// The bar modes changed: `apply(app, previous, modes)` on the main thread.
SettingsReaction bar_modes_changed(std::function<void(const shell::ShellHandle&, const Settings& previous,
                                                      const std::map<std::string, std::string>& modes)>
                                       apply);

// The monitors that need a float window changed (keys(old) != keys(now)): `ensure(app,
// keys(now))` as a task. Float windows are only ever added here, never closed.
SettingsReaction float_monitors_changed(
    std::function<std::vector<std::string>(const Settings&)> keys,
    std::function<void(const shell::ShellHandle&, const std::vector<std::string>& keys)> ensure);

// Replaces the whole table (ordered here by rank; equal ranks keep their order). The
// application setup does it once; tests at will, and `{}` empties it.
void set_settings_reactions(std::vector<SettingsReaction> reactions);
// Runs every reaction whose trigger holds, in order.
void run_settings_reactions(const shell::ShellHandle& app, const Settings& old, const Settings& now);

}  // namespace kelvane::state
