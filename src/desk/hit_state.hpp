#pragma once
// Click regions of the desktop and float windows, shared between the commands of their
// pages (main thread), the window-creation code and the hit-test thread.
//
// One HitState value is registered as managed state of the shell before any window
// exists; commands reach it through ShellHandle::state<HitState>().
#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/guarded.hpp"
#include "base/wakeup.hpp"
#include "platform/types.hpp"

namespace kelvane::desk {

// [x, y, width, height] in physical pixels relative to the window's client area.
using HitRegion = std::array<std::int32_t, 4>;

struct HitEntry {
    std::vector<HitRegion> regions;
    platform::HWND hwnd;
    std::int32_t origin_x = 0;  // screen pixels of the window's top-left corner
    std::int32_t origin_y = 0;
    bool locked = false;       // takes the mouse everywhere (a drag in progress)
    bool interactive = false;  // mouse state last applied by the hit-test thread
};

// Window label -> entry, inside one lock. Hold it only to read or change entries: never
// while writing a window style or sending an event.
struct HitState : base::Guarded<std::map<std::string, HitEntry>> {};

// Runs `fn(entries)` under the state's lock.
template <class Fn>
decltype(auto) with_hit_entries(HitState& state, Fn&& fn) {
    return state.with(std::forward<Fn>(fn));
}

// Inserts or replaces the entry of `label`: no regions, that handle and origin, locked
// and interactive false.
void hit_state_insert(HitState& state, std::string label, platform::HWND hwnd, std::int32_t origin_x,
                      std::int32_t origin_y);

// Set by every change of regions or locks (and by a page load); taken by the hit-test
// thread on every tick, which then re-evaluates every window.
std::atomic<bool>& regions_changed();
// Wakes the hit-test thread from its rest.
base::Wakeup& hit_test_wakeup();
inline void mark_regions_changed() {
    regions_changed().store(true, std::memory_order_release);
    hit_test_wakeup().notify();
}
inline bool take_regions_changed() { return regions_changed().exchange(false, std::memory_order_acq_rel); }

// Labels of the desktop windows whose page said it is ready, inside its own lock.
using DeskReadySet = base::Guarded<std::set<std::string>>;
DeskReadySet& desk_ready_set();
// Runs `fn(labels)` under the ready set's lock.
template <class Fn>
decltype(auto) with_desk_ready(Fn&& fn) {
    return std::as_const(desk_ready_set()).with(std::forward<Fn>(fn));
}

// Adds (`ready` true) or removes the label; true when the set changed. The caller sends
// Refresh to the desktop-icons worker after this returns (the lock is released by then).
bool desk_ready_update(const std::string& label, bool ready);
// Number of labels in the ready set.
std::size_t desk_ready_count();

}  // namespace kelvane::desk
