#pragma once
// The sticky top edge: above a concealed auto bar whose monitor has another monitor directly
// above it, upward pointer moves that cross the top edge are swallowed and the pointer is
// put back on the edge, until the user has pushed 90 px further or 650 ms have passed.
// The auto-hide thread decides where the edges are; a low-level mouse hook, installed only
// while the pointer is near an edge, holds the pointer.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

#include "base/guarded.hpp"
#include "platform/types.hpp"

namespace kelvane::bar {

using SteadyTime = std::chrono::steady_clock::time_point;

inline constexpr platform::UINT kStickyInstallMessage = 0x8001;
inline constexpr platform::UINT kStickyRemoveMessage = 0x8002;
inline constexpr std::int32_t kStickyPushLimit = 90;
inline constexpr std::chrono::milliseconds kStickyHoldLimit{650};

struct StickyLine {
    std::int32_t y = 0;       // the top row of the lower monitor
    std::int32_t x_from = 0;  // the concealed bar's left ..
    std::int32_t x_to = 0;    // .. and right (exclusive)
    bool operator==(const StickyLine&) const = default;
};

// Written by the auto-hide thread (lines, clearing the hold) and the hook (the hold).
struct StickyLines {
    std::vector<StickyLine> lines;
    std::optional<SteadyTime> hold_start;
    std::int32_t push = 0;
    std::optional<platform::POINT> last_pointer;
};

struct StickyShared {
    base::Guarded<StickyLines> lines;
    std::atomic<std::uint32_t> hold_counter{0};      // moves swallowed so far
    std::atomic<bool> hook_wanted{false};            // the pointer is in a sticky zone
    std::atomic<std::uint32_t> sticky_thread_id{0};  // 0 until the hook thread runs
};
StickyShared& sticky_shared();

// What the hook does with one pointer move.
struct StickyVerdict {
    bool swallow = false;
    platform::POINT put_at;  // where the pointer goes when swallowed
};
// The hook's decision for a move to `to` at `now`, updating the hold; `buttons_down` is
// asked only when the move crosses a line (a drag crosses freely).
StickyVerdict sticky_step(StickyLines& state, platform::POINT to, SteadyTime now, bool (*buttons_down)());

// The WH_MOUSE_LL procedure: swallows a held move and puts the pointer on the edge.
platform::LRESULT sticky_hook_proc(int code, platform::WPARAM wparam, platform::LPARAM lparam);

// The auto-hide thread's side, once per tick: stores a changed line list, forgets the hold
// when the pointer is in no zone, and asks the hook thread to install (0x8001) or remove
// (0x8002) the hook when the zone state changed. Returns the message posted, or 0.
platform::UINT sticky_after_tick(const std::vector<StickyLine>& lines, bool in_zone);

// The hook thread: announces its id, then installs and removes the hook on request.
void sticky_hook_thread();

}  // namespace kelvane::bar
