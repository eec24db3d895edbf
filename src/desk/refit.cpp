/*
 * Moves overlay windows back onto their monitor's work area and corrects the stored widget
 * positions by the same distance. A request takes a number from a shared counter and waits on its
 * own detached thread; if the number is still the latest afterwards, the work is posted to the
 * main thread. There each window's old rectangle is read before the move, because the widget shift
 * is derived from it, and settings are saved once at the end.
 */
#include "desk/refit.hpp"

#include <atomic>
#include <chrono>
#include <cmath>
#include <optional>
#include <thread>

#include <nlohmann/json.hpp>

#include "desk/desk_state.hpp"
#include "desk/hit_state.hpp"
#include "shell/spawn.hpp"
#include "platform/window.hpp"
#include "state/monitor_list.hpp"
#include "state/settings_file.hpp"

namespace kelvane::desk {

namespace pf = kelvane::platform;
using base::Json;

namespace {

std::atomic<std::uint64_t>& refit_generation() { return desk_state().refit_generation; }

// The nearest integer of max(v + d, 0), halves up, as a floating-point JSON number.
Json shifted(double v, double d) {
    // Adding 0.5 before floor rounds halves up: 10.2 + 0.3 gives 11, while 10 - 12.6 is clamped to
    // 0. A NaN or infinite sum becomes JSON null.
    const double r = std::floor(std::max(v + d, 0.0) + 0.5);
    return std::isfinite(r) ? Json(r) : Json();
}

}  // namespace

void schedule_desk_refit(const shell::ShellHandle& app) {
    if (!app) return;
    const std::uint64_t generation = detail::begin_refit_request();
    shell::spawn_detached("desk_refit_wait", [app, generation] { desk_refit_wait(app, generation); });
}

void desk_refit_wait(const shell::ShellHandle& app, std::uint64_t generation, const RefitSleep& sleep) {
    if (sleep) sleep(kRefitDebounce);
    // If a burst took numbers 5, 6 and 7, the waits for 5 and 6 end here and only 7 posts. A
    // request arriving after this check does not recall the posted work; it leads to a later refit
    // of its own.
    if (refit_generation().load() != generation) return;
    (void)app.run_on_main([app] { refit_desk_windows(app); });
}

std::uint64_t desk_refit_generation() { return refit_generation().load(); }

namespace detail {
// fetch_add returns the value before the increment, so adding 1 gives this request its own number,
// also when several threads ask at once.
std::uint64_t begin_refit_request() { return refit_generation().fetch_add(1) + 1; }
}  // namespace detail

bool shift_widget_positions(std::vector<base::SharedJson>& list, double dx, double dy) {
    bool any = false;
    for (base::SharedJson& element : list) {
        const Json& e = element.get();
        if (!e.is_object()) continue;
        auto x = e.find("x");
        auto y = e.find("y");
        const bool has_x = x != e.end() && x->is_number();
        const bool has_y = y != e.end() && y->is_number();
        if (!has_x && !has_y) continue;
        // Both results are computed while x and y still point into the document that was read;
        // after mutate() these iterators are not used again. An axis that is missing or not
        // numeric stays as it was.
        const Json nx = has_x ? shifted(x->get<double>(), dx) : Json();
        const Json ny = has_y ? shifted(y->get<double>(), dy) : Json();
        Json& m = element.mutate();
        if (has_x) m["x"] = nx;
        if (has_y) m["y"] = ny;
        any = true;
    }
    return any;
}

void refit_desk_windows(const shell::ShellHandle& app) {
    auto monitors = app.monitors();
    if (!monitors) return;
    state::Settings settings = state::settings_load();
    bool settings_changed = false;
    auto hits = app.state<HitState>();
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        const shell::MonitorInfo& m = (*monitors)[i];
        const auto& wa = m.work_area;
        // The scale divides the shift below, so a zero or negative value is replaced by 1.
        const double scale = m.scale_factor > 0 ? m.scale_factor : 1.0;
        std::optional<std::pair<double, double>> shift;
        for (const std::string& label : {"desktop-" + std::to_string(i), "float-" + std::to_string(i)}) {
            auto window = app.get_window(label);
            if (!window) continue;
            auto hwnd = window->hwnd();
            if (!hwnd) continue;
            pf::RECT old;
            if (!pf::GetWindowRect(*hwnd, old)) continue;
            // A window that already fills its work area exactly is neither moved nor reloaded and
            // contributes no shift.
            if (old.left == wa.position.x && old.top == wa.position.y && old.right - old.left == wa.size.width &&
                old.bottom - old.top == wa.size.height)
                continue;
            // Only a window that was on this monitor says where its widgets stood.
            const bool on_monitor = old.left >= m.position.x && old.top >= m.position.y &&
                                    old.right <= m.position.x + m.size.width &&
                                    old.bottom <= m.position.y + m.size.height;
            // Converts physical pixels to CSS pixels, old origin minus new. If the window stood at
            // left 0, the work area now starts at 60 and the scale is 1.5, dx is -40: a widget at
            // 100 moves to 60 and stays at screen pixel 150 (60 * 1.5 + 60). The first suitable
            // window decides for the monitor, so the second cannot shift the widgets twice.
            if (!shift && on_monitor)
                shift.emplace((old.left - wa.position.x) / scale, (old.top - wa.position.y) / scale);
            pf::SetWindowPos(*hwnd, pf::HWND{}, wa.position.x, wa.position.y, wa.size.width, wa.size.height,
                             pf::SWP_NOZORDER | pf::SWP_NOACTIVATE);
            if (hits) {
                with_hit_entries(*hits, [&](std::map<std::string, HitEntry>& entries) {
                    if (auto it = entries.find(label); it != entries.end()) {
                        it->second.origin_x = wa.position.x;
                        it->second.origin_y = wa.position.y;
                        it->second.regions.clear();
                    }
                });
            }
            (void)window->reload();
        }
        if (!shift) continue;
        auto entry = settings.widgets.find(state::monitor_key(m.position.x, m.position.y));
        if (entry == settings.widgets.end()) continue;
        settings_changed = true;
        shift_widget_positions(entry->second, shift->first, shift->second);
    }
    if (settings_changed) (void)state::settings_save(app, settings);
}

}  // namespace kelvane::desk
