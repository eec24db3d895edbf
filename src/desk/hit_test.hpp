#pragma once
// The hit-test thread: every 30 ms it makes a desktop or float window take the mouse while
// the pointer is over one of its page's regions (or the page holds the lock) and lets the
// mouse through otherwise, and tells pages about presses outside their regions. While
// nothing changes it rests until a desktop event (pointer, buttons) or a region change
// wakes it, and looks every 30 ms again from then on until things are still.
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "desk/hit_state.hpp"
#include "platform/types.hpp"
#include "shell/handle.hpp"

namespace kelvane::desk {

inline constexpr std::chrono::milliseconds kHitTestPeriod{30};
// The longest rest: a look now and then in case an event was never reported (a hook the
// system dropped, a pointer moved by another program's SetCursorPos on some systems).
inline constexpr std::chrono::milliseconds kHitTestRestLimit{5000};

// Half-open: x <= dx < x + w and y <= dy < y + h; an empty rectangle holds nothing.
bool region_contains(const HitRegion& r, std::int64_t dx, std::int64_t dy);

// What the thread remembers between ticks.
struct HitTestMemory {
    bool held = false;                           // a button was down at the last tick
    platform::POINT last{INT32_MIN, INT32_MIN};  // the last evaluated cursor position
};

struct HitTestInput {
    std::optional<platform::POINT> cursor;  // nothing: the read failed
    bool button_down = false;               // left, or else right
    // Reads and clears the regions-changed flag; called once per tick that gets that far.
    std::function<bool()> take_dirty;
    // A desktop event or a region change was noted since the previous tick.
    bool events = false;
};

struct HitTestActions {
    std::vector<std::string> outside;                          // labels to send "desk:outside"
    std::vector<std::pair<platform::HWND, bool>> interactive;  // windows whose state flipped
    // Nothing moved, was pressed or changed since the previous tick: the next tick can wait
    // for an event. False: the next tick comes one period later.
    bool rest = false;
};

// One tick without its sleep and without touching any window: the HitState lock is taken
// only for a new press or when the pointer moved or a region changed.
HitTestActions hit_test_step(HitTestMemory& memory, const HitTestInput& input, HitState& hits);

// Clears (interactive) or sets WS_EX_TRANSPARENT, writing only a real change.
void apply_interactive(platform::HWND hwnd, bool interactive);

// The thread body.
void hit_test_loop(shell::ShellHandle app);

// One tick of the thread as it runs: the platform's cursor and buttons, the shared flag,
// events through the shell, the style writes. `events`: something was noted since the
// previous tick. Returns whether the thread may rest until the next event.
bool hit_test_tick(const shell::ShellHandle& app, HitTestMemory& memory, HitState& hits, bool events = false);

}  // namespace kelvane::desk
