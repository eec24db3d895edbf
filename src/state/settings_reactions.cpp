#include "state/settings_reactions.hpp"

#include <algorithm>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "base/pixels.hpp"
#include "state/hub.hpp"
#include "state/settings.hpp"
#include "state/settings_commands.hpp"

namespace kelvane::state {

using base::Json;

namespace {

// The order these reactions run in.
enum Rank : int {
    kCustomItems = 10,
    kBarMetrics = 20,
    kClaude = 30,
    kAutostart = 40,
    kDeskIcons = 50,
    kMusicBlocked = 60,
    kMusicDevice = 70,
    kBarModes = 80,
    kFloatMonitors = 90,
};

using Table = std::shared_ptr<const std::vector<SettingsReaction>>;

base::Guarded<Table>& table() {
    static base::Guarded<Table> t;
    return t;
}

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

}  // namespace

SettingsReaction custom_items_changed(
    std::function<void(const shell::ShellHandle&, const Json& custom_items, const Json& bar_items)> start) {
    return {kCustomItems, "custom_items",
            [](const Settings& old, const Settings& now) {
                return !base::json_equal(old.custom_items, now.custom_items) ||
                       !base::json_equal(old.bar_items, now.bar_items);
            },
            [start = std::move(start)](const shell::ShellHandle& app, const Settings&, const Settings& now) {
                if (start) start(app, now.custom_items, now.bar_items);
            }};
}

SettingsReaction bar_metrics_changed(BarMetricsCalls calls) {
    auto shared = std::make_shared<const BarMetricsCalls>(std::move(calls));
    return {kBarMetrics, "bar_metrics",
            [shared](const Settings& old, const Settings& now) {
                return shared->metrics && shared->labels && shared->set && shared->metrics(old) != shared->metrics(now);
            },
            [shared](const shell::ShellHandle& app, const Settings&, const Settings& now) {
                const BarMetricsValues after = shared->metrics(now);
                for (const std::string& label : shared->labels()) {
                    auto window = app.get_window(label);
                    if (!window) continue;
                    const double scale = window->scale_factor().value_or(1.0);
                    const int height = base::to_physical_pixels(after.height, scale);
                    const int top = base::to_physical_pixels(after.top, scale);
                    const int side = base::to_physical_pixels(after.side, scale);
                    // A job that cannot be queued is dropped.
                    (void)app.run_on_main(
                        [set = shared->set, label, height, top, side] { set(label, height, top, side, top); });
                }
            }};
}

SettingsReaction claude_changed(std::function<void(bool fetch_now)> kick) {
    return {kClaude, "claude",
            [](const Settings& old, const Settings& now) {
                return !base::json_equal(old.claude, now.claude) || claude_on(old) != claude_on(now);
            },
            [kick = std::move(kick)](const shell::ShellHandle&, const Settings& old, const Settings& now) {
                if (!kick) return;
                if (!base::json_equal(claude_source(old), claude_source(now)))
                    kick(true);
                else if (claude_on(old) != claude_on(now))
                    kick(true);
                else
                    kick(false);
            }};
}

SettingsReaction autostart_changed(std::function<void(bool enabled)> sync) {
    return {kAutostart, "autostart",
            [](const Settings& old, const Settings& now) { return old.autostart != now.autostart; },
            [sync = std::move(sync)](const shell::ShellHandle&, const Settings&, const Settings& now) {
                if (sync) sync(now.autostart);
            }};
}

SettingsReaction desk_icons_changed(std::function<void(bool on)> set_enabled, std::function<void()> refresh) {
    return {kDeskIcons, "desk_icons",
            [](const Settings& old, const Settings& now) { return old.desk_icons != now.desk_icons; },
            [set_enabled = std::move(set_enabled), refresh = std::move(refresh)](const shell::ShellHandle& app,
                                                                                 const Settings&, const Settings& now) {
                if (set_enabled) set_enabled(now.desk_icons);
                hub_publish_bool(app, "desk-icons-on", now.desk_icons);
                if (refresh) refresh();
            }};
}

SettingsReaction music_blocked_changed(std::function<void()> resync) {
    return {kMusicBlocked, "music_blocked",
            [](const Settings& old, const Settings& now) {
                return !base::json_equal(music_option(old, "blocked"), music_option(now, "blocked"));
            },
            [resync = std::move(resync)](const shell::ShellHandle&, const Settings&, const Settings&) {
                if (resync) resync();
            }};
}

SettingsReaction music_device_changed(std::function<void()> changed) {
    return {kMusicDevice, "music_device",
            [](const Settings& old, const Settings& now) {
                return !base::json_equal(music_option(old, "device"), music_option(now, "device"));
            },
            [changed = std::move(changed)](const shell::ShellHandle&, const Settings&, const Settings&) {
                if (changed) changed();
            }};
}

SettingsReaction bar_modes_changed(std::function<void(const shell::ShellHandle&, const Settings& previous,
                                                      const std::map<std::string, std::string>& modes)>
                                       apply) {
    return {kBarModes, "bar_modes",
            [](const Settings& old, const Settings& now) { return old.bar_mode != now.bar_mode; },
            [apply = std::move(apply)](const shell::ShellHandle& app, const Settings& old, const Settings& now) {
                if (!apply) return;
                (void)app.run_on_main([apply, app, old, modes = now.bar_mode] { apply(app, old, modes); });
            }};
}

SettingsReaction float_monitors_changed(
    std::function<std::vector<std::string>(const Settings&)> keys,
    std::function<void(const shell::ShellHandle&, const std::vector<std::string>& keys)> ensure) {
    struct Calls {
        std::function<std::vector<std::string>(const Settings&)> keys;
        std::function<void(const shell::ShellHandle&, const std::vector<std::string>& keys)> ensure;
    };
    auto shared = std::make_shared<const Calls>(Calls{std::move(keys), std::move(ensure)});
    return {kFloatMonitors, "float_monitors",
            [shared](const Settings& old, const Settings& now) {
                return shared->keys && shared->ensure && shared->keys(now) != shared->keys(old);
            },
            // Float windows are only ever added here, never closed; windows are made on the
            // main thread.
            [shared](const shell::ShellHandle& app, const Settings&, const Settings& now) {
                (void)app.run_on_main([ensure = shared->ensure, app, keys = shared->keys(now)] { ensure(app, keys); });
            }};
}

void set_settings_reactions(std::vector<SettingsReaction> reactions) {
    std::stable_sort(reactions.begin(), reactions.end(),
                     [](const SettingsReaction& a, const SettingsReaction& b) { return a.rank < b.rank; });
    table().set(std::make_shared<const std::vector<SettingsReaction>>(std::move(reactions)));
}

void run_settings_reactions(const shell::ShellHandle& app, const Settings& old, const Settings& now) {
    const Table reactions = table().get();
    if (!reactions) return;
    for (const SettingsReaction& r : *reactions)
        if (r.when && r.call && r.when(old, now)) r.call(app, old, now);
}

}  // namespace kelvane::state
