#pragma once
// What a settings change sets in motion outside this subsystem: the entry points of the
// bars, the desktop, the media and usage workers and the autostart value that
// settings_set calls after a save. They live in subsystems built on top of this one, so
// the application setup hands them over here once, before the first request; an empty
// member does nothing, like a worker channel that does not exist yet.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "shell/handle.hpp"

namespace kelvane::state {

struct Settings;

// A bar's size from the settings, logical pixels.
struct BarMetricsValues {
    double height = 0;
    double top = 0;
    double side = 0;
    bool operator==(const BarMetricsValues&) const = default;
};

struct SettingsEffects {
    // usage: restarts the custom-command widgets (custom_start).
    std::function<void(const shell::ShellHandle&, const nlohmann::json& custom_items, const nlohmann::json& bar_items)>
        custom_start;
    // bar: bar_metrics of a record.
    std::function<BarMetricsValues(const Settings&)> bar_metrics;
    // bar: the labels of snapshot_app_bars, in registry order.
    std::function<std::vector<std::string>()> bar_labels;
    // bar: set_bar_metrics(label, height, top, side, bottom). Main thread only.
    std::function<void(const std::string& label, int height, int top, int side, int bottom)> set_bar_metrics;
    // usage: claude_kick; true asks for a fetch as soon as allowed, false only re-reads the
    // settings. Sends nothing while the Claude worker's channel does not exist.
    std::function<void(bool fetch_now)> claude_kick;
    // core: sync_autostart.
    std::function<void(bool enabled)> sync_autostart;
    // desk: the desk_icons_enabled flag, then DeskIconsMsg Refresh through desk_icons_send.
    std::function<void(bool on)> set_desk_icons_enabled;
    std::function<void()> desk_icons_refresh;
    // media: MediaCommand Resync to media_tx, VolumeCommand DeviceChanged to
    // music_volume_tx, each only when that sender is set.
    std::function<void()> media_resync;
    std::function<void()> music_device_changed;
    // bar: apply_bar_modes(app, previous, modes). Main thread only.
    std::function<void(const shell::ShellHandle&, const Settings& previous,
                       const std::map<std::string, std::string>& modes)>
        apply_bar_modes;
    // desk: float_monitor_keys and ensure_float_windows (its error is ignored).
    std::function<std::vector<std::string>(const Settings&)> float_monitor_keys;
    std::function<void(const shell::ShellHandle&, const std::vector<std::string>& keys)> ensure_float_windows;
};

// Replaces the whole set (the application setup does it once; tests at will).
void set_settings_effects(SettingsEffects effects);
// A copy of the current set.
SettingsEffects settings_effects();

}  // namespace kelvane::state
