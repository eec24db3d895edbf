/*
 * Creates the one shared BarState on first use and gives tests a way to empty it in place.
 */
#include "bar/bar_state.hpp"

namespace kelvane::bar {

BarState& bar_state() {
    static BarState* state = new BarState;  // detached threads and the hook may outlive main
    return *state;
}

StickyShared& sticky_shared() { return bar_state().sticky; }

namespace detail {

// Values are reset one after another with no common lock, so threads still using the state could
// see old and new values mixed.
void bar_reset_for_tests() {
    BarState& s = bar_state();
    s.registry.set({});
    s.islands.set({});
    s.modes_changed.store(false);
    s.autohide_wakeup.take();
    s.sticky.lines.set({});
    s.sticky.hold_counter.store(0);
    s.sticky.hook_wanted.store(false);
    s.sticky.sticky_thread_id.store(0);
    s.last_display_signature.set({});
    s.display_job.reset();
    s.explorer_job.reset();
    s.resume_job.reset();
    s.hooks.set({});
    s.launcher.set({});
    s.popup.set({});
    s.popup_generation.store(0);
    s.popup_wakeup.take();
}

}  // namespace detail

}  // namespace kelvane::bar
