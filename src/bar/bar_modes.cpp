/*
 * Turns stored mode texts into bar modes and brings the registered bars in line with them. A
 * settings change goes through apply_bar_modes, which compares old and new mode per monitor,
 * registers the bars that differ with the shell again and publishes their visibility. It ends by
 * raising a flag and waking the auto-hide thread, which collects the flag through
 * take_bar_modes_changed. New pixel metrics take a shorter path that leaves mode and registration
 * alone.
 */
#include "bar/bar_modes.hpp"

#include "bar/bar_state.hpp"

#include <atomic>

#include "state/monitor_list.hpp"
#include "bar/display.hpp"
#include "platform/appbar.hpp"
#include "platform/window.hpp"
#include "state/hub.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

BarMode parse_bar_mode(std::string_view text) {
    if (text == "pinned") return BarMode::Pinned;
    if (text == "float") return BarMode::Float;
    if (text == "off") return BarMode::Off;
    return BarMode::Auto;
}

std::string_view bar_mode_name(BarMode mode) {
    switch (mode) {
    case BarMode::Pinned: return "pinned";
    case BarMode::Float: return "float";
    case BarMode::Off: return "off";
    case BarMode::Auto: break;
    }
    return "auto";
}

BarMode bar_mode_for(const BarModeMap& modes, std::string_view monitor_key) {
    auto it = modes.find(std::string(monitor_key));
    return it == modes.end() ? BarMode::Auto : parse_bar_mode(it->second);
}

void apply_bar_modes(const shell::ShellHandle& app, const state::Settings* previous, const BarModeMap& modes) {
    for (const auto& entry : snapshot_app_bars()) {
        const std::string key = state::monitor_key(entry.monitor.left, entry.monitor.top);
        const BarMode mode = bar_mode_for(modes, key);
        // Parsed modes are compared, not texts: a monitor going from no entry to "auto" counts as
        // unchanged and keeps its registration.
        if (previous && bar_mode_for(previous->bar_mode, key) == mode) continue;
        if (set_app_bar_mode(entry.label, mode)) {
            // Removing and registering again drops a strip the bar reserved before.
            pf::APPBARDATA data;
            data.hWnd = entry.window;
            data.uCallbackMessage = kAppBarCallbackMessage;
            pf::SHAppBarMessage(pf::ABM_REMOVE, data);
            pf::APPBARDATA fresh;
            fresh.hWnd = entry.window;
            fresh.uCallbackMessage = kAppBarCallbackMessage;
            pf::SHAppBarMessage(pf::ABM_NEW, fresh);
            if (mode != BarMode::Off) {
                pf::ShowWindow(entry.window, pf::SW_SHOWNOACTIVATE);
                position_app_bar(entry.window);
            } else {
                pf::ShowWindow(entry.window, pf::SW_HIDE);
            }
        }
        notify_work_area_changed(app);
        // Only float and pinned count as visible here; an auto bar starts out concealed, and the
        // auto-hide thread decides later when to reveal it.
        state::hub_publish_bool(app, "bar-visible:" + entry.label, mode == BarMode::Float || mode == BarMode::Pinned);
    }
    // The flag is stored before the wake-up, so a thread woken by it finds the flag set; the
    // release store pairs with the acquiring exchange in take_bar_modes_changed.
    bar_state().modes_changed.store(true, std::memory_order_release);
    bar_state().autohide_wakeup.notify();
}

void set_bar_metrics(const shell::ShellHandle& app, const std::string& label, const BarPixels& pixels) {
    auto change = set_app_bar_pixels(label, pixels);
    if (!change || !change->changed || !change->visible) return;
    if (auto entry = find_app_bar(label)) position_app_bar(entry->window);
    notify_work_area_changed(app);
}

bool take_bar_modes_changed() { return bar_state().modes_changed.exchange(false, std::memory_order_acq_rel); }

}  // namespace kelvane::bar
