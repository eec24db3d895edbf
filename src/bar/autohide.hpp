#pragma once
// Auto-hide: a bar in mode auto stays a shown window whose content its view conceals; it is
// revealed when the pointer rests at the top edge of its monitor and concealed shortly after
// the pointer leaves it. One thread looks every 30 ms while something can change (the pointer
// moves, a reveal or hide is due) and rests until the next desktop event or bar change
// otherwise; each look is the pure step below, so the timing is tested on a fake clock.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bar/app_bars.hpp"
#include "bar/sticky.hpp"
#include "platform/types.hpp"
#include "shell/handle.hpp"

namespace kelvane::bar {

inline constexpr std::chrono::milliseconds kAutohideTick{30};
// The longest rest: a look now and then in case an event was never reported.
inline constexpr std::chrono::milliseconds kAutohideRestLimit{5000};
inline constexpr std::chrono::milliseconds kRevealDelay{220};
inline constexpr std::chrono::milliseconds kHideDelay{450};
inline constexpr std::int32_t kBarMargin = 6;
inline constexpr std::int32_t kStickyZoneDepth = 150;

struct AutohideState {
    std::optional<SteadyTime> reveal_since;  // the pointer arrived at the edge
    std::optional<SteadyTime> hide_since;    // the pointer left the bar
    bool shown = false;                      // true was published last
};

// What one tick sees.
struct AutohideInput {
    SteadyTime now;
    platform::POINT pointer;
    const std::vector<AppBarEntry>* bars = nullptr;  // a registry snapshot
    std::uint32_t hold_counter = 0;
    bool modes_changed = false;
    // The label of the window that opened the popup now open; empty when none is open.
    std::string_view popup_opener;
    // The foreground window's rectangle; none when there is no foreground window, it is the
    // desktop (Progman, WorkerW) or its rectangle cannot be read.
    std::optional<platform::RECT> foreground;
    // A desktop event or a bar change was noted since the previous tick.
    bool events = false;
};

// What the thread remembers between ticks.
struct AutohideMemory {
    std::vector<std::pair<std::string, AutohideState>> bars;  // by label
    std::uint32_t previous_hold = 0;
    std::optional<platform::POINT> previous_pointer;
};

struct AutohidePublish {
    std::string_view label;  // points into the input's snapshot
    bool visible = false;
    bool operator==(const AutohidePublish&) const = default;
};

// What the tick decided. Reused from tick to tick, so a steady tick allocates nothing.
struct AutohideActions {
    std::vector<AutohidePublish> publishes;
    std::vector<StickyLine> lines;
    bool in_zone = false;
    // Nothing is due and nothing changed since the previous tick: the next tick can wait for
    // an event. False: the next tick comes one period later.
    bool rest = false;
};

// True when the window rectangle covers the whole monitor.
bool covers_monitor(const platform::RECT& window, const platform::RECT& monitor);

void autohide_step(const AutohideInput& input, AutohideMemory& memory, AutohideActions& out);

// True when the foreground window (not the desktop) covers the monitor.
bool fullscreen_on_monitor(const platform::RECT& monitor);

// Everything the real thread keeps from tick to tick.
struct AutohideThreadState {
    AutohideMemory memory;
    AutohideActions actions;
    std::vector<AppBarEntry> bars;
    std::string popup_opener;
    platform::HWND foreground;           // the foreground window last seen ..
    bool foreground_is_desktop = false;  // .. and whether it is the desktop
};

// One tick against the real registry, pointer, popup and hub; false when the pointer could
// not be read (the tick is skipped). `events`: something was noted since the previous tick.
bool autohide_tick(const shell::ShellHandle& app, AutohideThreadState& state, SteadyTime now, bool events = false);

// Ticks every 30 ms, or rests while the steps say so, for as long as the process lives.
void bar_autohide_thread(shell::ShellHandle app);

}  // namespace kelvane::bar
