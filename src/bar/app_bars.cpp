#include "bar/app_bars.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "bar/bar_state.hpp"
#include "bar/display.hpp"
#include "bar/islands.hpp"
#include "bar/theme_number.hpp"
#include "base/diag.hpp"
#include "base/pixels.hpp"
#include "shell/overlay.hpp"
#include "platform/appbar.hpp"
#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "state/settings_file.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

namespace {

base::Guarded<std::vector<AppBarEntry>>& registry() { return bar_state().registry; }

// The registry entry of this label, or null; called under the registry lock.
AppBarEntry* by_label(std::vector<AppBarEntry>& reg, const std::string& label) {
    for (auto& e : reg)
        if (e.label == label) return &e;
    return nullptr;
}

pf::APPBARDATA appbar_data(pf::HWND hwnd) {
    pf::APPBARDATA data;
    data.hWnd = hwnd;
    data.uCallbackMessage = kAppBarCallbackMessage;
    return data;
}

// The subclass's reference data: a shell handle of its own, owned by the window (freed at
// WM_DESTROY). Subclassing a window again hands its old copy back.
void subclass_with_handle(pf::HWND hwnd, const shell::ShellHandle& app) {
    pf::DWORD_PTR old = 0;
    const bool had = pf::GetWindowSubclass(hwnd, bar_subclass_proc, kBarSubclassId, &old);
    auto* mine = new shell::ShellHandle(app);
    if (!pf::SetWindowSubclass(hwnd, bar_subclass_proc, kBarSubclassId, reinterpret_cast<pf::DWORD_PTR>(mine))) {
        delete mine;
        return;
    }
    if (had) delete reinterpret_cast<shell::ShellHandle*>(old);
}

shell::ShellHandle subclass_handle(pf::DWORD_PTR ref) {
    return ref ? *reinterpret_cast<const shell::ShellHandle*>(ref) : shell::ShellHandle{};
}

// The page's reading of the same field (see theme_number.hpp), so window and page agree.
double theme_number(const base::Json& theme, const char* key, double fallback) {
    if (!theme.is_object()) return fallback;
    auto it = theme.find(key);
    return theme_field_number(it == theme.end() ? nullptr : &*it).value_or(fallback);
}

}  // namespace

BarMetrics bar_metrics(const state::Settings& settings) {
    const base::Json& theme = settings.bar_theme;
    BarMetrics m;
    m.height = std::clamp(theme_number(theme, "height", 40), 28.0, 56.0);
    m.top = std::clamp(theme_number(theme, "top", 6), 0.0, 20.0);
    m.side = std::clamp(theme_number(theme, "side", 10), 0.0, 60.0);
    return m;
}

BarPixels bar_pixels(const BarMetrics& m, double scale) {
    BarPixels p;
    p.height = base::to_physical_pixels(m.height, scale);
    p.top = base::to_physical_pixels(m.top, scale);
    p.side = base::to_physical_pixels(m.side, scale);
    p.bottom = p.top;
    return p;
}

std::vector<AppBarEntry> snapshot_app_bars() { return registry().get(); }

void snapshot_app_bars_into(std::vector<AppBarEntry>& out) {
    registry().with([&](const std::vector<AppBarEntry>& reg) { out = reg; });
}

std::optional<AppBarEntry> find_app_bar(const std::string& label) {
    return registry().with([&](std::vector<AppBarEntry>& reg) -> std::optional<AppBarEntry> {
        if (const AppBarEntry* e = by_label(reg, label)) return *e;
        return std::nullopt;
    });
}

namespace {
// The auto-hide thread rests while nothing changes: every change of the registry wakes it.
void registry_changed() { bar_state().autohide_wakeup.notify(); }
}  // namespace

void add_app_bar(AppBarEntry entry) {
    registry().with([&](std::vector<AppBarEntry>& reg) { reg.push_back(std::move(entry)); });
    registry_changed();
}

bool set_app_bar_mode(const std::string& label, BarMode mode) {
    const bool found = registry().with([&](std::vector<AppBarEntry>& reg) {
        AppBarEntry* e = by_label(reg, label);
        if (e) e->mode = mode;
        return e != nullptr;
    });
    registry_changed();
    return found;
}

bool set_app_bar_monitor(const std::string& label, const pf::RECT& monitor) {
    const bool found = registry().with([&](std::vector<AppBarEntry>& reg) {
        AppBarEntry* e = by_label(reg, label);
        if (e) e->monitor = monitor;
        return e != nullptr;
    });
    registry_changed();
    return found;
}

std::optional<MetricsChange> set_app_bar_pixels(const std::string& label, const BarPixels& p) {
    auto change = registry().with([&](std::vector<AppBarEntry>& reg) -> std::optional<MetricsChange> {
        AppBarEntry* e = by_label(reg, label);
        if (!e) return std::nullopt;
        if (e->height == p.height && e->top == p.top && e->side == p.side && e->bottom == p.bottom)
            return MetricsChange{false, e->visible()};
        e->height = p.height;
        e->top = p.top;
        e->side = p.side;
        e->bottom = p.bottom;
        return MetricsChange{true, e->visible()};
    });
    if (change && change->changed) registry_changed();
    return change;
}

void remove_app_bars() {
    std::vector<AppBarEntry> taken = registry().exchange({});
    registry_changed();
    for (const auto& e : taken) {
        auto data = appbar_data(e.window);
        pf::SHAppBarMessage(pf::ABM_REMOVE, data);
    }
}

void restore_app_bars(const std::vector<AppBarEntry>& entries) {
    for (const auto& e : entries) {
        if (find_app_bar(e.label)) continue;
        auto data = appbar_data(e.window);
        pf::SHAppBarMessage(pf::ABM_NEW, data);
        add_app_bar(e);
        position_app_bar(e.window);
    }
}

void position_app_bar(pf::HWND window) {
    // What placing needs, copied so that the shell is never asked under the lock.
    const std::optional<AppBarEntry> found =
        registry().with([&](std::vector<AppBarEntry>& reg) -> std::optional<AppBarEntry> {
            for (const auto& e : reg)
                if (e.window == window) return e;
            return std::nullopt;
        });
    if (!found) return;
    const pf::RECT monitor = found->monitor;
    const std::int32_t height = found->height, top = found->top, side = found->side, bottom = found->bottom;
    const bool reserve = found->reserve();
    pf::RECT base = monitor;
    if (reserve) {
        const pf::LONG strip = top + height + bottom;
        auto data = appbar_data(window);
        data.uEdge = pf::ABE_TOP;
        data.rc = {monitor.left, monitor.top, monitor.right, monitor.top + strip};
        pf::SHAppBarMessage(pf::ABM_QUERYPOS, data);
        data.rc.bottom = data.rc.top + strip;
        pf::SHAppBarMessage(pf::ABM_SETPOS, data);
        base = data.rc;
    }
    const pf::RECT bar{base.left + side, base.top + top, base.right - side, base.top + top + height};
    registry().with([&](std::vector<AppBarEntry>& reg) {
        for (auto& e : reg)
            if (e.window == window) e.bar = bar;
    });
    registry_changed();
    pf::SetWindowPos(window, pf::HWND_TOPMOST, bar.left, bar.top, bar.right - bar.left, height, pf::SWP_NOACTIVATE);
}

pf::UINT taskbar_created_message() {
    static const pf::UINT id = pf::RegisterWindowMessageW("TaskbarCreated");
    return id;
}

void register_bar_window(const shell::ShellHandle& app, pf::HWND hwnd, std::size_t n, const shell::MonitorInfo& m,
                         const BarMetrics& metrics) {
    const std::string label = "bar-" + std::to_string(n);
    pf::update_ex_style(hwnd, pf::WS_EX_NOACTIVATE | pf::WS_EX_TOOLWINDOW, pf::WS_EX_APPWINDOW);
    const BarPixels px = bar_pixels(metrics, m.scale_factor);
    (void)taskbar_created_message();
    auto data = appbar_data(hwnd);
    pf::SHAppBarMessage(pf::ABM_NEW, data);
    subclass_with_handle(hwnd, app);
    AppBarEntry entry;
    entry.label = label;
    entry.window = hwnd;
    entry.monitor = {m.position.x, m.position.y, m.position.x + m.size.width, m.position.y + m.size.height};
    entry.height = px.height;
    entry.top = px.top;
    entry.side = px.side;
    entry.bottom = px.bottom;
    add_app_bar(std::move(entry));
    position_app_bar(hwnd);
    pf::ShowWindow(hwnd, pf::SW_SHOWNOACTIVATE);
}

std::expected<void, std::string> create_bar_window(const shell::ShellHandle& app, std::size_t n,
                                                   const shell::MonitorInfo& m) {
    const std::string label = "bar-" + std::to_string(n);
    const BarMetrics metrics = bar_metrics(state::settings_load());
    auto window = shell::build_overlay_window(app, label, m, bar_page_load).build(app);
    if (!window) return std::unexpected(window.error());
    auto hwnd = window->hwnd();
    if (!hwnd) return std::unexpected(hwnd.error());
    register_bar_window(app, *hwnd, n, m, metrics);
    return {};
}

pf::LRESULT bar_subclass_proc(pf::HWND hwnd, pf::UINT msg, pf::WPARAM wparam, pf::LPARAM lparam, pf::UINT_PTR,
                              pf::DWORD_PTR ref) {
    if (msg == kAppBarCallbackMessage) {
        if (wparam == pf::ABN_POSCHANGED) {
            position_app_bar(hwnd);
        } else if (wparam == pf::ABN_FULLSCREENAPP) {
            if (lparam != 0) {
                pf::ShowWindow(hwnd, pf::SW_HIDE);
            } else {
                const bool visible = registry().with([&](const std::vector<AppBarEntry>& reg) {
                    for (const auto& e : reg)
                        if (e.window == hwnd) return e.visible();
                    return false;
                });
                if (visible) {
                    pf::ShowWindow(hwnd, pf::SW_SHOWNOACTIVATE);
                    position_app_bar(hwnd);
                }
            }
        }
        return 0;
    }
    switch (msg) {
    case pf::WM_ACTIVATE: {
        auto data = appbar_data(hwnd);
        pf::SHAppBarMessage(pf::ABM_ACTIVATE, data);
        break;
    }
    case pf::WM_WINDOWPOSCHANGED: {
        auto data = appbar_data(hwnd);
        pf::SHAppBarMessage(pf::ABM_WINDOWPOSCHANGED, data);
        break;
    }
    case pf::WM_SETTINGCHANGE:
        if (wparam == pf::SPI_SETWORKAREA) notify_work_area_changed(subclass_handle(ref));
        break;
    case pf::WM_DISPLAYCHANGE:
    case pf::WM_DPICHANGED: schedule_system_event_job(subclass_handle(ref), SystemEvent::DisplaysChanged); break;
    case pf::WM_POWERBROADCAST:
        if (wparam == pf::PBT_APMRESUMEAUTOMATIC || wparam == pf::PBT_APMRESUMESUSPEND) {
            base::diag("system", "resumed from sleep");
            schedule_system_event_job(subclass_handle(ref), SystemEvent::Resumed);
        }
        break;
    case pf::WM_DESTROY: {
        // The last message the subclass sees: the handle it kept goes with it.
        const pf::LRESULT result = pf::DefSubclassProc(hwnd, msg, wparam, lparam);
        pf::RemoveWindowSubclass(hwnd, bar_subclass_proc, kBarSubclassId);
        delete reinterpret_cast<shell::ShellHandle*>(ref);
        return result;
    }
    default:
        if (msg != 0 && msg == taskbar_created_message()) {
            base::diag("system", "Explorer restarted");
            schedule_system_event_job(subclass_handle(ref), SystemEvent::ExplorerRestarted);
        }
        break;
    }
    return pf::DefSubclassProc(hwnd, msg, wparam, lparam);
}

}  // namespace kelvane::bar
