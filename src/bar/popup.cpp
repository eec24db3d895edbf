#include "bar/popup.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include <nlohmann/json.hpp>

#include "bar/app_bars.hpp"
#include "bar/bar_state.hpp"
#include "base/json.hpp"
#include "base/pixels.hpp"
#include "platform/cursor.hpp"
#include "platform/monitor.hpp"
#include "platform/mouse_hook.hpp"
#include "platform/window.hpp"
#include "shell/overlay.hpp"
#include "shell/spawn.hpp"
#include "shell/window.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

namespace {

std::int32_t clamp32(std::int64_t v) {
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(),
                                                              std::numeric_limits<std::int32_t>::max()));
}

// ceil(logical x scale), saturated to 32 bits; NaN gives 0.
std::int32_t ceil_pixels(double logical, double scale) {
    const double v = std::ceil(logical * scale);
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

bool contains(const pf::RECT& r, pf::POINT p, std::int64_t grow = 0) {
    return p.x >= r.left - grow && p.x < r.right + grow && p.y >= r.top - grow && p.y < r.bottom + grow;
}

double window_scale(const pf::HWND hwnd) {
    const pf::UINT dpi = pf::GetDpiForMonitor(pf::MonitorFromWindow(hwnd, pf::MONITOR_DEFAULTTONEAREST));
    return dpi ? dpi / 96.0 : 1.0;
}

base::Guarded<PopupShared>& shared() { return bar_state().popup; }

void emit_to_popup(const shell::ShellHandle& app, std::string_view event, const nlohmann::json& payload) {
    app.emit_to(kPopupLabel, event, payload);
}

// `popup:show` {"kind", "from"}, its members in that order.
void show_popup(const shell::ShellHandle& app, std::string_view kind, const nlohmann::json& from) {
    base::OrderedJson payload = base::OrderedJson::object();
    payload["kind"] = kind;
    payload["from"] = from;
    app.emit_to_text(kPopupLabel, "popup:show",
                     payload.dump(-1, ' ', false, base::OrderedJson::error_handler_t::replace));
}

// A page that never answers would leave an open popup nobody sees. The watchdog belongs to
// one showing (`generation`): a later open or switch of kind arms its own.
void arm_ready_watchdog(const shell::ShellHandle& app, std::uint64_t generation) {
    app.run_on_main_after(kPopupReadyWatchdog, [app, generation] {
        const bool dropped = shared().with([&](PopupShared& s) {
            if (!s.open || s.open->generation != generation || s.open->placed) return false;
            s.open.reset();
            return true;
        });
        if (dropped) {
            bar_state().autohide_wakeup.notify();
            hide_popup_window(app);
        }
    });
}

}  // namespace

pf::RECT popup_anchor_rect(const pf::RECT& bar, const std::array<double, 4>& anchor, double scale) {
    const std::int64_t left = clamp32(std::int64_t{bar.left} + base::to_physical_pixels(anchor[0], scale));
    const std::int64_t top = clamp32(std::int64_t{bar.top} + base::to_physical_pixels(anchor[1], scale));
    return {static_cast<pf::LONG>(left), static_cast<pf::LONG>(top),
            clamp32(left + base::to_physical_pixels(anchor[2], scale)),
            clamp32(top + base::to_physical_pixels(anchor[3], scale))};
}

pf::RECT popup_placement(const PopupRecord& popup, const pf::RECT& bar, const pf::RECT& monitor,
                         const std::array<double, 2>& size, double scale) {
    const std::int64_t cx = ceil_pixels(size[0], scale);
    const std::int64_t cy = ceil_pixels(size[1], scale);
    const std::int64_t margin = static_cast<std::int64_t>(std::trunc(kPopupPlacementMargin * scale));
    std::int64_t x = (std::int64_t{popup.anchor.left} + popup.anchor.right) / 2 - cx / 2;
    const std::int64_t lo = monitor.left + margin;
    const std::int64_t hi = std::max(lo, monitor.right - margin - cx);
    x = x < lo ? lo : std::min(x, hi);
    const std::int64_t y = popup.hover ? popup.anchor.top : std::int64_t{bar.bottom} + margin;
    const std::int32_t left = clamp32(x), top = clamp32(y);
    return {left, top, clamp32(std::int64_t{left} + cx), clamp32(std::int64_t{top} + cy)};
}

void popup_opened_by(std::string& out) {
    shared().with([&](const PopupShared& s) {
        if (s.open)
            out.assign(s.open->from);
        else
            out.clear();
    });
}

void hide_popup_window(const shell::ShellHandle& app) {
    if (auto w = app.get_window(kPopupLabel)) (void)w->hide();
    emit_to_popup(app, "popup:hidden", nullptr);
}

void close_popup(const shell::ShellHandle& app, bool record, SteadyTime now) {
    auto closed = shared().with([&](PopupShared& s) {
        auto taken = std::exchange(s.open, std::nullopt);
        if (taken && record) s.last_closed = LastClosedPopup{taken->kind, taken->from, now};
        return taken;
    });
    if (!closed) return;
    const std::uint64_t g = ++bar_state().popup_generation;
    // The bar that held itself revealed for the popup may hide now.
    bar_state().autohide_wakeup.notify();
    emit_to_popup(app, "popup:closing", nullptr);
    app.run_on_main_after(closed->hover ? kPopupHoverHideDelay : kPopupHideDelay, [app, g] {
        if (bar_state().popup_generation.load() != g) return;
        if (shared().with([](const PopupShared& s) { return s.open.has_value(); })) return;
        hide_popup_window(app);
    });
}

void popup_open(const shell::ShellHandle& app, std::string_view kind, const std::array<double, 4>& anchor, bool hover,
                std::string_view caller, double caller_scale, SteadyTime now) {
    if (caller == kPopupLabel) {
        // A panel switches to another in place; its own popup_ready places it again, within
        // a watchdog of its own.
        std::uint64_t g = 0;
        const bool switched = shared().with([&](PopupShared& s) {
            if (!s.open) return false;
            g = ++bar_state().popup_generation;
            s.open->kind = std::string(kind);
            s.open->hover = false;
            s.open->placed.reset();
            s.open->generation = g;
            return true;
        });
        if (!switched) return;
        show_popup(app, kind, nullptr);
        arm_ready_watchdog(app, g);
        return;
    }
    enum class Step { Go, Stop, Toggle };
    const Step step = shared().with([&](const PopupShared& s) {
        if (s.open && s.open->kind == kind && s.open->from == caller) return hover ? Step::Stop : Step::Toggle;
        if (!hover && s.last_closed && s.last_closed->kind == kind && s.last_closed->from == caller &&
            now - s.last_closed->at < kPopupReopenSuppression)
            return Step::Stop;  // that click just closed it from outside
        return Step::Go;
    });
    if (step == Step::Stop) return;
    if (step == Step::Toggle) {
        close_popup(app, false, now);
        return;
    }
    const auto entry = find_app_bar(std::string(caller));
    if (!entry) return;  // only bars open popups
    const double scale = caller_scale > 0 && std::isfinite(caller_scale) ? caller_scale : 1.0;
    const pf::RECT rect = popup_anchor_rect(entry->bar, anchor, scale);
    const std::uint64_t g = ++bar_state().popup_generation;
    shared().with([&](PopupShared& s) {
        s.open = PopupRecord{std::string(kind), std::string(caller), rect, std::nullopt, hover, g};
    });
    bar_state().popup_wakeup.notify();
    bar_state().autohide_wakeup.notify();
    nlohmann::json from = nullptr;
    if (hover)
        from = nlohmann::json::array({static_cast<double>(std::int64_t{rect.right} - rect.left) / scale,
                                      static_cast<double>(std::int64_t{rect.bottom} - rect.top) / scale});
    show_popup(app, kind, from);
    arm_ready_watchdog(app, g);
}

void popup_ready(const shell::ShellHandle& app, std::string_view kind, const std::array<double, 2>& size) {
    const auto window = app.get_window(kPopupLabel);
    if (!window) return;
    const auto hwnd = window->hwnd();
    if (!hwnd) return;
    struct Placed {
        pf::RECT rect;
        bool hover;
    };
    const auto placed = shared().with([&](PopupShared& s) -> std::optional<Placed> {
        if (!s.open || s.open->kind != kind) return std::nullopt;  // a late answer for an earlier panel
        const auto entry = find_app_bar(s.open->from);
        if (!entry) return std::nullopt;
        // The scale of the monitor the card lands on (the opening bar's), not the one the
        // popup window was last on: a card moving to another monitor has that one's size.
        const double scale = window_scale(entry->window);
        const pf::RECT r = popup_placement(*s.open, entry->bar, entry->monitor, size, scale);
        s.open->placed = r;
        return Placed{r, s.open->hover};
    });
    if (!placed) return;
    pf::SetWindowPos(*hwnd, pf::HWND_TOPMOST, placed->rect.left, placed->rect.top, placed->rect.width(),
                     placed->rect.height(), pf::SWP_SHOWWINDOW | pf::SWP_NOACTIVATE);
    if (!placed->hover) (void)window->set_focus();
}

std::expected<void, std::string> create_popup_window(const shell::ShellHandle& app) {
    shell::WindowBuilder builder("popup", "index.html");
    builder.additional_browser_args(shell::kOverlayBrowserArgs)
        .title("Kelvane popup")
        .inner_size(300, 200)
        .resizable(false)
        .visible(false)
        .focused(false)
        .decorations(false)
        .transparent(true)
        .always_on_top(true)
        .on_window_event([app](const shell::Window&, shell::WindowEvent e) {
            if (e == shell::WindowEvent::Unfocused) close_popup(app, true, std::chrono::steady_clock::now());
        })
        .on_page_load([app](const shell::Window&, shell::PageLoad load) {
            if (load == shell::PageLoad::Started) close_popup(app, false, std::chrono::steady_clock::now());
        });
    auto window = builder.build(app);
    if (!window) return std::unexpected(window.error());
    auto hwnd = window->hwnd();
    if (!hwnd) return std::unexpected(hwnd.error());
    pf::update_ex_style(*hwnd, pf::WS_EX_TOOLWINDOW, pf::WS_EX_APPWINDOW);
    shell::spawn_detached("popup_watch_thread", [app] { popup_watch_thread(app); });
    return {};
}

PopupWatchAction popup_watch_step(const PopupWatchInput& in, PopupWatchMemory& memory) {
    if (!in.popup) {
        memory.leave_since.reset();
        memory.was_down = false;
        return PopupWatchAction::None;
    }
    const PopupRecord& p = *in.popup;
    if (p.hover) {
        const bool inside = contains(p.anchor, in.pointer, kPopupHoverMargin) ||
                            (p.placed && contains(*p.placed, in.pointer, kPopupHoverMargin));
        if (inside) {
            memory.leave_since.reset();
        } else {
            if (!memory.leave_since) memory.leave_since = in.now;
            if (in.now - *memory.leave_since >= kPopupHoverLeaveDelay) {
                memory.leave_since.reset();
                memory.was_down = in.button_down;
                return PopupWatchAction::Close;
            }
        }
    } else {
        memory.leave_since.reset();
    }
    const bool new_press = in.button_down && !memory.was_down;
    memory.was_down = in.button_down;
    if (new_press) {
        const bool on_popup = p.placed && contains(*p.placed, in.pointer);
        const bool on_bar = in.from_bar && contains(*in.from_bar, in.pointer);
        if (!on_popup && !on_bar) return PopupWatchAction::CloseRecorded;
    }
    return PopupWatchAction::None;
}

bool popup_watch_tick(const shell::ShellHandle& app, PopupWatchMemory& memory, SteadyTime now) {
    const auto open = shared().with([](const PopupShared& s) { return s.open; });
    PopupWatchInput in;
    in.now = now;
    in.popup = open ? &*open : nullptr;
    if (open) {
        pf::GetCursorPos(in.pointer);
        in.button_down = (pf::GetAsyncKeyState(pf::VK_LBUTTON) & 0x8000) != 0 ||
                         (pf::GetAsyncKeyState(pf::VK_RBUTTON) & 0x8000) != 0;
        if (auto entry = find_app_bar(open->from)) in.from_bar = entry->bar;
    }
    switch (popup_watch_step(in, memory)) {
    case PopupWatchAction::None: break;
    case PopupWatchAction::Close: close_popup(app, false, now); break;
    case PopupWatchAction::CloseRecorded: close_popup(app, true, now); break;
    }
    return open.has_value();
}

void popup_watch_thread(shell::ShellHandle app) {
    PopupWatchMemory memory;
    base::Wakeup& wakeup = bar_state().popup_wakeup;
    bool open = false;
    for (;;) {
        // With no popup open nothing can close: rest until one opens (or now and then).
        if (open)
            std::this_thread::sleep_for(kPopupWatchTick);
        else
            wakeup.wait_for(std::chrono::seconds(5));
        open = popup_watch_tick(app, memory, std::chrono::steady_clock::now());
    }
}

}  // namespace kelvane::bar
