#include "desk/hit_test.hpp"

#include <thread>

#include <nlohmann/json.hpp>

#include "platform/cursor.hpp"
#include "platform/desktop_events.hpp"
#include "platform/mouse_hook.hpp"
#include "platform/window.hpp"

namespace kelvane::desk {

namespace pf = kelvane::platform;

bool region_contains(const HitRegion& r, std::int64_t dx, std::int64_t dy) {
    const std::int64_t x = r[0], y = r[1], w = r[2], h = r[3];
    return x <= dx && dx < x + w && y <= dy && dy < y + h;
}

namespace {
bool entry_contains(const HitEntry& e, pf::POINT p) {
    const std::int64_t dx = std::int64_t{p.x} - e.origin_x, dy = std::int64_t{p.y} - e.origin_y;
    for (const auto& r : e.regions)
        if (region_contains(r, dx, dy)) return true;
    return false;
}
}  // namespace

HitTestActions hit_test_step(HitTestMemory& memory, const HitTestInput& input, HitState& hits) {
    HitTestActions out;
    if (!input.cursor) return out;
    const pf::POINT p = *input.cursor;
    if (input.button_down && !memory.held) {
        with_hit_entries(hits, [&](std::map<std::string, HitEntry>& entries) {
            for (const auto& [label, e] : entries)
                if (!e.locked && !entry_contains(e, p)) out.outside.push_back(label);
        });
    }
    const bool dirty = input.take_dirty ? input.take_dirty() : false;
    if (p == memory.last && !dirty) {
        // A press or release seen now may have more coming (its event can arrive before the
        // button state reads so): rest only after a tick that saw nothing at all.
        out.rest = !input.events && input.button_down == memory.held;
        memory.held = input.button_down;
        return out;
    }
    with_hit_entries(hits, [&](std::map<std::string, HitEntry>& entries) {
        for (auto& [label, e] : entries) {
            const bool interactive = e.locked || entry_contains(e, p);
            if (interactive != e.interactive) {
                e.interactive = interactive;
                out.interactive.emplace_back(e.hwnd, interactive);
            }
        }
    });
    memory.last = p;
    memory.held = input.button_down;
    return out;
}

void apply_interactive(pf::HWND hwnd, bool interactive) {
    if (interactive)
        pf::update_ex_style(hwnd, 0, pf::WS_EX_TRANSPARENT);
    else
        pf::update_ex_style(hwnd, pf::WS_EX_TRANSPARENT, 0);
}

bool hit_test_tick(const shell::ShellHandle& app, HitTestMemory& memory, HitState& hits, bool events) {
    HitTestInput input;
    pf::POINT p;
    if (!pf::GetCursorPos(p)) return false;
    input.cursor = p;
    input.events = events;
    // Presses anywhere on the screen count, also in other programs.
    input.button_down =
        (pf::GetAsyncKeyState(pf::VK_LBUTTON) & 0x8000) != 0 || (pf::GetAsyncKeyState(pf::VK_RBUTTON) & 0x8000) != 0;
    input.take_dirty = [] { return take_regions_changed(); };
    const HitTestActions actions = hit_test_step(memory, input, hits);
    // The lock is released: events and style writes may wait on other threads.
    for (const auto& label : actions.outside) app.emit_to(label, "desk:outside", nullptr);
    for (const auto& [hwnd, interactive] : actions.interactive) apply_interactive(hwnd, interactive);
    return actions.rest;
}

void hit_test_loop(shell::ShellHandle app) {
    base::Wakeup& wakeup = hit_test_wakeup();
    // Without desktop events the thread keeps looking every period.
    const bool watched = pf::watch_desktop_events([&wakeup] { wakeup.notify(); }) != 0;
    HitTestMemory memory;
    std::shared_ptr<HitState> hits;
    bool rest = false;
    for (;;) {
        bool events;
        if (rest && watched) {
            events = wakeup.wait_for(kHitTestRestLimit);
        } else {
            std::this_thread::sleep_for(kHitTestPeriod);
            events = wakeup.take();
        }
        // Registered before any window exists; taken once, so a tick at rest locks nothing.
        if (!hits) hits = app.state<HitState>();
        rest = hits && hit_test_tick(app, memory, *hits, events);
    }
}

}  // namespace kelvane::desk
