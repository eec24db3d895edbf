#include "core/setup.hpp"

#include "bar/app_bars.hpp"
#include "bar/bar_modes.hpp"
#include "bar/display.hpp"
#include "bar/popup.hpp"
#include "core/active_window.hpp"
#include "core/entry.hpp"
#include "core/lifecycle.hpp"
#include "core/subsystems.hpp"
#include "core/system_events.hpp"
#include "core/test_topics.hpp"
#include "core/tray.hpp"
#include "desk/desk_icons.hpp"
#include "desk/desk_windows.hpp"
#include "desk/hit_state.hpp"
#include "monitors/vpn.hpp"
#include "netlog/connections.hpp"
#include "platform/process.hpp"
#include "shell/fatal.hpp"
#include "state/monitor_list.hpp"
#include "state/settings_file.hpp"

namespace kelvane::core {

void install_vpn_address_source() {
    // What the VPN producer found on its last cycle: no adapter enumeration per request.
    netlog::set_vpn_address_source(&monitors::vpn_tunnel_address);
}

std::expected<void, std::string> app_setup(const shell::ShellHandle& app,
                                           const std::function<void(const shell::ShellHandle&)>& windows_made) {
    // A first copy started to quit shows nothing.
    if (has_switch(launch_args(), "--quit")) shell::exit_process(0);

    // Before any window: the settings reactions, the system event hooks.
    // A reaction or starter out of step with core's orders stops the start here.
    if (auto installed = install_settings_reactions(); !installed) return installed;
    install_system_event_hooks();
    install_vpn_address_source();

    // One bar per monitor, registered as an application desktop toolbar.
    auto monitors = app.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    for (std::size_t n = 0; n < monitors->size(); ++n)
        if (auto made = bar::create_bar_window(app, n, (*monitors)[n]); !made) return made;

    // The display signature later display changes are compared with.
    bar::store_display_signature(bar::display_signature(app));

    // The legacy bar keys need the monitor keys of the bars; `settings` goes out once.
    std::vector<std::string> keys;
    for (const auto& entry : bar::snapshot_app_bars())
        keys.push_back(state::monitor_key(entry.monitor.left, entry.monitor.top));
    state::publish_or_migrate_settings(app, keys);

    // The bars' first modes, then the threads that move and pin them.
    bar::apply_bar_modes(app, nullptr, state::settings_load().bar_mode);
    start_stage(app, state::StartStage::AfterBarModes);

    // The desktop windows need the shared HitState.
    if (!app.state<desk::HitState>()) return std::unexpected(std::string("the shared HitState is not registered"));
    if (auto made = desk::create_desktop_windows(app); !made) return made;
    if (auto made = desk::ensure_float_windows(app, desk::float_monitor_keys(state::settings_load())); !made)
        return made;

    // The desktop icons worker counts the monitors after every desktop window exists.
    auto listed = app.monitors();
    if (!listed) return std::unexpected(listed.error());
    desk::start_desk_icons(app, listed->size());
    start_stage(app, state::StartStage::AfterDesktopIcons);

    // The popup, the tray and the foreground hooks.
    if (auto made = bar::create_popup_window(app); !made) return made;
    if (auto made = build_tray(app); !made) return made;
    install_foreground_hooks(app);
    if (windows_made) windows_made(app);

    // The workers of every subsystem, the autostart value and the update check.
    start_stage(app, state::StartStage::Background);
    publish_test_topics(app);  // off unless the test switch is set
    return {};
}

}  // namespace kelvane::core
