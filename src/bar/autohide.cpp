#include "bar/autohide.hpp"

#include <thread>

#include "bar/bar_modes.hpp"
#include "bar/bar_state.hpp"
#include "bar/popup.hpp"
#include "platform/cursor.hpp"
#include "platform/desktop_events.hpp"
#include "platform/window.hpp"
#include "state/hub.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

bool covers_monitor(const pf::RECT& w, const pf::RECT& m) {
    return w.left <= m.left && w.top <= m.top && w.right >= m.right && w.bottom >= m.bottom;
}

namespace {

AutohideState& state_for(AutohideMemory& memory, const std::string& label) {
    for (auto& [l, s] : memory.bars)
        if (l == label) return s;
    return memory.bars.emplace_back(label, AutohideState{}).second;
}

bool is_desktop_class(std::string_view cls) { return cls == "Progman" || cls == "WorkerW"; }

}  // namespace

void autohide_step(const AutohideInput& in, AutohideMemory& memory, AutohideActions& out) {
    out.publishes.clear();
    out.lines.clear();
    out.in_zone = false;
    if (in.modes_changed) memory.bars.clear();
    const auto& bars = *in.bars;
    const pf::POINT p = in.pointer;
    auto fullscreen = [&](const pf::RECT& monitor) { return in.foreground && covers_monitor(*in.foreground, monitor); };

    for (const AppBarEntry& e : bars) {
        if (!e.autohide()) continue;
        AutohideState& st = state_for(memory, e.label);
        const bool at_edge = (p.y == e.monitor.top || p.y == e.monitor.top + 1) && p.x >= e.bar.left &&
                             p.x < e.bar.right && in.hold_counter == memory.previous_hold;
        if (st.shown) {
            const bool inside = p.y < e.bar.bottom + kBarMargin && p.y >= e.monitor.top &&
                                p.x >= e.bar.left - kBarMargin && p.x < e.bar.right + kBarMargin;
            if (inside || (!in.popup_opener.empty() && in.popup_opener == e.label)) {
                st.hide_since.reset();
                continue;
            }
            if (!st.hide_since) st.hide_since = in.now;
            if (in.now - *st.hide_since >= kHideDelay) {
                st.shown = false;
                st.hide_since.reset();
                out.publishes.push_back({e.label, false});
            }
            continue;
        }
        bool above = false;
        for (const AppBarEntry& other : bars)
            if (other.monitor.bottom == e.monitor.top && other.monitor.left < e.monitor.right &&
                e.monitor.left < other.monitor.right)
                above = true;
        if (above && !fullscreen(e.monitor)) out.lines.push_back({e.monitor.top, e.bar.left, e.bar.right});
        if (!at_edge) {
            st.reveal_since.reset();
            continue;
        }
        if (!st.reveal_since) st.reveal_since = in.now;
        if (in.now - *st.reveal_since >= kRevealDelay && !fullscreen(e.monitor)) {
            st.shown = true;
            st.reveal_since.reset();
            st.hide_since.reset();
            out.publishes.push_back({e.label, true});
        }
    }
    for (const StickyLine& line : out.lines)
        if (p.y >= line.y && p.y < line.y + kStickyZoneDepth && p.x >= line.x_from && p.x < line.x_to)
            out.in_zone = true;
    // A reveal held back by a full-screen window is not due: only an event can release it.
    bool due = false;
    for (const AppBarEntry& e : bars) {
        if (!e.autohide()) continue;
        const AutohideState& st = state_for(memory, e.label);
        if (st.hide_since || (st.reveal_since && in.now - *st.reveal_since < kRevealDelay)) due = true;
    }
    // A swallowed push changes the hold counter: the edge counts again one tick after it.
    const bool moved = memory.previous_pointer != p;
    out.rest = !due && !moved && !in.events && !in.modes_changed && in.hold_counter == memory.previous_hold;
    memory.previous_hold = in.hold_counter;
    memory.previous_pointer = p;
}

bool fullscreen_on_monitor(const pf::RECT& monitor) {
    const pf::HWND fg = pf::GetForegroundWindow();
    if (!fg) return false;
    if (is_desktop_class(pf::GetClassNameW(fg, 64))) return false;
    pf::RECT r;
    if (!pf::GetWindowRect(fg, r)) return false;
    return covers_monitor(r, monitor);
}

bool autohide_tick(const shell::ShellHandle& app, AutohideThreadState& state, SteadyTime now, bool events) {
    pf::POINT pointer;
    if (!pf::GetCursorPos(pointer)) return false;
    snapshot_app_bars_into(state.bars);
    auto& sticky = sticky_shared();
    AutohideInput in;
    in.now = now;
    in.pointer = pointer;
    in.events = events;
    in.bars = &state.bars;
    in.hold_counter = sticky.hold_counter.load(std::memory_order_relaxed);
    in.modes_changed = take_bar_modes_changed();
    popup_opened_by(state.popup_opener);
    in.popup_opener = state.popup_opener;
    // The class of a window never changes, so it is read once per foreground window.
    const pf::HWND fg = pf::GetForegroundWindow();
    if (fg != state.foreground) {
        state.foreground = fg;
        state.foreground_is_desktop = fg && is_desktop_class(pf::GetClassNameW(fg, 64));
    }
    if (fg && !state.foreground_is_desktop) {
        pf::RECT r;
        if (pf::GetWindowRect(fg, r)) in.foreground = r;
    }
    autohide_step(in, state.memory, state.actions);
    for (const auto& pub : state.actions.publishes) {
        std::string topic = "bar-visible:";
        topic += pub.label;
        state::hub_publish_bool(app, topic, pub.visible);
    }
    sticky_after_tick(state.actions.lines, state.actions.in_zone);
    return true;
}

void bar_autohide_thread(shell::ShellHandle app) {
    base::Wakeup& wakeup = bar_state().autohide_wakeup;
    // Without desktop events the thread keeps looking every period.
    const bool watched = pf::watch_desktop_events([&wakeup] { wakeup.notify(); }) != 0;
    AutohideThreadState state;
    auto next = std::chrono::steady_clock::now();
    bool rest = false;
    for (;;) {
        bool events;
        if (rest && watched) {
            events = wakeup.wait_for(kAutohideRestLimit);
            next = std::chrono::steady_clock::now();  // the rhythm starts again at the event
        } else {
            next += kAutohideTick;
            const auto now = std::chrono::steady_clock::now();
            // After a long stall (sleep, debugger) start the rhythm again instead of catching up.
            if (next < now) next = now + kAutohideTick;
            std::this_thread::sleep_until(next);
            events = wakeup.take();
        }
        rest = autohide_tick(app, state, std::chrono::steady_clock::now(), events) && state.actions.rest;
    }
}

}  // namespace kelvane::bar
