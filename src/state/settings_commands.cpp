#include "state/settings_commands.hpp"

#include <cmath>
#include <limits>
#include <mutex>

#include <nlohmann/json.hpp>

#include "state/hub.hpp"
#include "state/monitor_list.hpp"
#include "state/settings.hpp"
#include "state/settings_file.hpp"
#include "state/side_effects.hpp"

namespace kelvane::state {

using base::Json;

namespace {

std::mutex g_effects_lock;
SettingsEffects g_effects;

// A member of an object, null when the value is no object or lacks it.
Json member(const Json& v, const char* key) {
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? Json(nullptr) : *it;
}

Json claude_source(const Settings& s) { return member(s.claude, "source"); }

// Absent, or anything but a boolean, counts as on.
bool claude_on(const Settings& s) {
    const Json v = member(s.services, "claude");
    return v.is_boolean() ? v.get<bool>() : true;
}

Json music_option(const Settings& s, const char* key) { return member(member(s.widget_opts, "music"), key); }

void apply_bar_metrics(const shell::ShellHandle& app, const SettingsEffects& fx, const Settings& old,
                       const Settings& now) {
    if (!fx.bar_metrics || !fx.bar_labels || !fx.set_bar_metrics) return;
    const BarMetricsValues before = fx.bar_metrics(old);
    const BarMetricsValues after = fx.bar_metrics(now);
    if (before == after) return;
    for (const std::string& label : fx.bar_labels()) {
        auto window = app.get_window(label);
        if (!window) continue;
        const double scale = window->scale_factor().value_or(1.0);
        const int height = logical_to_pixels(after.height, scale);
        const int top = logical_to_pixels(after.top, scale);
        const int side = logical_to_pixels(after.side, scale);
        // A job that cannot be queued is dropped.
        (void)app.run_on_main(
            [set = fx.set_bar_metrics, label, height, top, side] { set(label, height, top, side, top); });
    }
}

void apply_side_effects(const shell::ShellHandle& app, const Settings& old, const Settings& now) {
    const SettingsEffects fx = settings_effects();

    if ((!base::json_equal(old.custom_items, now.custom_items) || !base::json_equal(old.bar_items, now.bar_items)) &&
        fx.custom_start)
        fx.custom_start(app, now.custom_items, now.bar_items);

    apply_bar_metrics(app, fx, old, now);

    if (fx.claude_kick) {
        if (!base::json_equal(claude_source(old), claude_source(now)))
            fx.claude_kick(true);
        else if (claude_on(old) != claude_on(now))
            fx.claude_kick(true);
        else if (!base::json_equal(old.claude, now.claude))
            fx.claude_kick(false);
    }

    if (old.autostart != now.autostart && fx.sync_autostart) fx.sync_autostart(now.autostart);

    if (old.desk_icons != now.desk_icons) {
        // The flag first, so the worker sees the new value when it handles Refresh.
        if (fx.set_desk_icons_enabled) fx.set_desk_icons_enabled(now.desk_icons);
        hub_publish_bool(app, "desk-icons-on", now.desk_icons);
        if (fx.desk_icons_refresh) fx.desk_icons_refresh();
    }

    if (!base::json_equal(music_option(old, "blocked"), music_option(now, "blocked")) && fx.media_resync)
        fx.media_resync();
    if (!base::json_equal(music_option(old, "device"), music_option(now, "device")) && fx.music_device_changed)
        fx.music_device_changed();

    if (old.bar_mode != now.bar_mode && fx.apply_bar_modes)
        (void)app.run_on_main(
            [apply = fx.apply_bar_modes, app, old, modes = now.bar_mode] { apply(app, old, modes); });

    if (fx.float_monitor_keys && fx.ensure_float_windows) {
        auto keys = fx.float_monitor_keys(now);
        // Float windows are only ever added here, never closed; windows are made on the
        // main thread.
        if (keys != fx.float_monitor_keys(old))
            (void)app.run_on_main([ensure = fx.ensure_float_windows, app, keys = std::move(keys)] { ensure(app, keys); });
    }
}

}  // namespace

void set_settings_effects(SettingsEffects effects) {
    std::lock_guard guard(g_effects_lock);
    g_effects = std::move(effects);
}

SettingsEffects settings_effects() {
    std::lock_guard guard(g_effects_lock);
    return g_effects;
}

int logical_to_pixels(double logical, double scale) {
    const double v = std::round(logical * scale);
    if (std::isnan(v)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
    if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
    return static_cast<int>(v);
}

base::OrderedJson settings_get() { return settings_to_ordered_json(*settings_snapshot()); }

std::expected<void, std::string> settings_set(const shell::ShellHandle& app, const Json& patch) {
    const Settings old = settings_load();
    Json current = settings_to_json(old);
    // Top-level members only: a patch of widget_opts replaces all widget options.
    if (patch.is_object())
        for (const auto& [key, value] : patch.items()) current[key] = value;
    auto read = settings_from_json(current);
    if (!read) return std::unexpected(read.error());
    const Settings& now = *read;
    if (now == old) return {};
    const auto saved = settings_save(app, now);
    apply_side_effects(app, old, now);
    if (!saved) return std::unexpected(settings_not_saved_text(saved.error()));
    return {};
}

}  // namespace kelvane::state
