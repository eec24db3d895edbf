#include "core/setup.hpp"

#include "bar/app_bars.hpp"
#include "bar/bar_modes.hpp"
#include "bar/display.hpp"
#include "bar/popup.hpp"
#include "core/active_window.hpp"
#include "core/autostart.hpp"
#include "core/entry.hpp"
#include "core/lifecycle.hpp"
#include "core/system_events.hpp"
#include "core/test_topics.hpp"
#include "core/tray.hpp"
#include "core/workers.hpp"
#include "desk/desk_icons.hpp"
#include "desk/desk_windows.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/hit_state.hpp"
#include "media/threads.hpp"
#include "shell/fatal.hpp"
#include "state/monitor_list.hpp"
#include "state/settings_file.hpp"
#include "state/side_effects.hpp"
#include "usage/threads.hpp"

namespace kelvane::core {

namespace {

// settings_set lives below the subsystems it affects, so they hand it their entry points.
// Workers that do not exist yet (Claude, media, music volume) leave theirs empty.
void install_settings_effects() {
    state::SettingsEffects fx;
    fx.custom_start = [](const shell::ShellHandle& app, const base::Json& items, const base::Json& bar_items) {
        usage::custom_start(app, items, bar_items);
    };
    fx.bar_metrics = [](const state::Settings& s) {
        const auto m = bar::bar_metrics(s);
        return state::BarMetricsValues{m.height, m.top, m.side};
    };
    fx.bar_labels = [] {
        std::vector<std::string> labels;
        for (const auto& entry : bar::snapshot_app_bars()) labels.push_back(entry.label);
        return labels;
    };
    fx.set_bar_metrics = [](const std::string& label, int height, int top, int side, int bottom) {
        bar::set_bar_metrics(label, bar::BarPixels{height, top, side, bottom});
    };
    fx.sync_autostart = [](bool on) { sync_autostart(on); };
    fx.set_desk_icons_enabled = [](bool on) { desk::set_desk_icons_enabled(on); };
    fx.desk_icons_refresh = [] { desk::desk_icons_send(desk::DeskIconsMsg::Refresh{}); };
    fx.apply_bar_modes = [](const shell::ShellHandle& app, const state::Settings& previous,
                            const std::map<std::string, std::string>& modes) {
        bar::apply_bar_modes(app, &previous, modes);
    };
    fx.float_monitor_keys = [](const state::Settings& s) { return desk::float_monitor_keys(s); };
    fx.ensure_float_windows = [](const shell::ShellHandle& app, const std::vector<std::string>& keys) {
        (void)desk::ensure_float_windows(app, keys);
    };
    state::set_settings_effects(std::move(fx));
}

}  // namespace

std::expected<void, std::string> app_setup(const shell::ShellHandle& app) {
    // 1. A first copy started to quit shows nothing.
    if (has_switch(launch_args(), "--quit")) shell::exit_process(0);

    // 2.
    desk::set_desk_shell_handle(app);
    install_settings_effects();
    install_system_event_hooks();

    // 3-4. One bar per monitor, registered as an application desktop toolbar.
    auto monitors = app.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    for (std::size_t n = 0; n < monitors->size(); ++n)
        if (auto made = bar::create_bar_window(app, n, (*monitors)[n]); !made) return made;

    // 5-6.
    bar::set_bar_shell_handle(app);
    bar::store_display_signature(bar::display_signature(app));

    // 7. The legacy bar keys need the monitor keys of the bars; `settings` goes out once.
    std::vector<std::string> keys;
    for (const auto& entry : bar::snapshot_app_bars())
        keys.push_back(state::monitor_key(entry.monitor.left, entry.monitor.top));
    state::publish_or_migrate_settings(app, keys);

    // 8-9.
    bar::apply_bar_modes(app, nullptr, state::settings_load().bar_mode);
    start_bar_autohide_thread(app);
    start_sticky_hook_thread();

    // 10-11. The desktop windows need the shared HitState.
    if (!app.state<desk::HitState>()) return std::unexpected(std::string("the shared HitState is not registered"));
    if (auto made = desk::create_desktop_windows(app); !made) return made;

    // 12.
    if (auto made = desk::ensure_float_windows(app, desk::float_monitor_keys(state::settings_load())); !made)
        return made;

    // 13. The worker counts the monitors after every desktop window exists.
    auto listed = app.monitors();
    if (!listed) return std::unexpected(listed.error());
    desk::start_desk_icons(app, listed->size());

    // 14-17.
    start_recycle_bin_watch(app);
    if (auto made = bar::create_popup_window(app); !made) return made;
    if (auto made = build_tray(app); !made) return made;
    install_foreground_hooks(app);

    // 18-22.
    start_hit_test_loop(app);
    start_stats_thread(app);
    usage::scripts_start(app);
    start_volume_threads(app);
    start_media_thread(app);
    start_cover_watch(app);
    media::publish_spotify_status(app);
    usage::claude_start(app);
    start_bar_css(app);
    publish_test_topics(app);  // off unless the test switch is set
    start_codex_usage_loop(app);
    start_opencode_usage_loop(app);
    {
        const auto s = state::settings_load();
        usage::custom_start(app, s.custom_items, s.bar_items);
    }
    start_vpn_thread(app);

    // 23-24.
    sync_autostart(state::settings_load().autostart);
    start_update_worker(app);
    start_procs_thread(app);
    return {};
}

}  // namespace kelvane::core
