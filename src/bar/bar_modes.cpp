#include "bar/bar_modes.hpp"

#include <atomic>

#include "state/monitor_list.hpp"
#include "bar/display.hpp"
#include "platform/appbar.hpp"
#include "platform/window.hpp"
#include "state/hub.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

namespace {
std::atomic<bool> g_modes_changed{false};
}

std::string bar_mode_for(const BarModeMap& modes, std::string_view monitor_key) {
    auto it = modes.find(std::string(monitor_key));
    if (it == modes.end()) return "auto";
    const std::string& v = it->second;
    if (v == "off" || v == "auto" || v == "float" || v == "pinned") return v;
    return "auto";
}

void apply_bar_modes(const shell::ShellHandle& app, const state::Settings* previous, const BarModeMap& modes) {
    for (const auto& entry : snapshot_app_bars()) {
        const std::string key = state::monitor_key(entry.monitor.left, entry.monitor.top);
        const std::string mode = bar_mode_for(modes, key);
        if (previous && bar_mode_for(previous->bar_mode, key) == mode) continue;
        const bool reserve = mode == "pinned";
        const bool autohide = mode == "auto";
        const bool visible = mode != "off";
        if (set_app_bar_flags(entry.label, reserve, autohide, visible)) {
            pf::APPBARDATA data;
            data.hWnd = entry.window;
            data.uCallbackMessage = kAppBarCallbackMessage;
            pf::SHAppBarMessage(pf::ABM_REMOVE, data);
            pf::APPBARDATA fresh;
            fresh.hWnd = entry.window;
            fresh.uCallbackMessage = kAppBarCallbackMessage;
            pf::SHAppBarMessage(pf::ABM_NEW, fresh);
            if (visible) {
                pf::ShowWindow(entry.window, pf::SW_SHOWNOACTIVATE);
                position_app_bar(entry.window);
            } else {
                pf::ShowWindow(entry.window, pf::SW_HIDE);
            }
        }
        notify_work_area_changed();
        state::hub_publish_bool(app, "bar-visible:" + entry.label, mode == "float" || mode == "pinned");
    }
    g_modes_changed.store(true, std::memory_order_release);
}

void set_bar_metrics(const std::string& label, const BarPixels& pixels) {
    auto change = set_app_bar_pixels(label, pixels);
    if (!change || !change->changed || !change->visible) return;
    if (auto entry = find_app_bar(label)) position_app_bar(entry->window);
    notify_work_area_changed();
}

bool take_bar_modes_changed() { return g_modes_changed.exchange(false, std::memory_order_acq_rel); }

}  // namespace kelvane::bar
