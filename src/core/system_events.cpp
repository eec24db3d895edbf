#include "core/system_events.hpp"

#include "bar/bar_modes.hpp"
#include "bar/display.hpp"
#include "desk/desk_icons.hpp"
#include "desk/desk_windows.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/refit.hpp"
#include "state/settings_file.hpp"

namespace kelvane::core {

void on_displays_changed(const shell::ShellHandle& app) {
    switch (bar::adapt_bars_to_displays(app)) {
    case bar::DisplayChange::Same: return;
    case bar::DisplayChange::BarsAdapted: desk::schedule_desk_refit(app); return;
    case bar::DisplayChange::MonitorCountChanged:
        desk::restore_explorer_icons();
        bar::restart_for_new_monitors(app);
        return;
    }
}

void on_explorer_restarted(const shell::ShellHandle& app) {
    bar::apply_bar_modes(app, nullptr, state::settings_load().bar_mode);
    on_resumed(app);
}

void on_resumed(const shell::ShellHandle& app) {
    desk::restack_desk_windows();
    desk::desk_icons_send(desk::DeskIconsMsg::ShellRestarted{});
    desk::schedule_desk_refit(app);
}

void install_system_event_hooks() {
    bar::set_system_event_hooks(bar::SystemEventHooks{
        .displays_changed = on_displays_changed,
        .explorer_restarted = on_explorer_restarted,
        .resumed = on_resumed,
        .work_area_changed = desk::schedule_desk_refit,
    });
}

}  // namespace kelvane::core
