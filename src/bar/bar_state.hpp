#pragma once
// Every process-wide value of the bar code in one place, each behind its own lock, with
// one reset for tests. Private to src/bar.
#include <atomic>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "bar/app_bars.hpp"
#include "bar/display.hpp"
#include "bar/islands.hpp"
#include "bar/popup.hpp"
#include "bar/sticky.hpp"
#include "base/guarded.hpp"
#include "base/wakeup.hpp"
#include "shell/debounce.hpp"
#include "shell/handle.hpp"

namespace kelvane::bar {

struct BarState {
    // The bars in creation (monitor) order; readers elsewhere get copies.
    base::Guarded<std::vector<AppBarEntry>> registry;
    // The last region applied per window label: the rectangles and the radius.
    base::Guarded<std::map<std::string, std::pair<std::vector<IslandRect>, std::int32_t>>> islands;
    // Set by every apply_bar_modes run, taken by the auto-hide thread.
    std::atomic<bool> modes_changed{false};
    // Wakes the auto-hide thread from its rest: the registry or the modes changed.
    base::Wakeup autohide_wakeup;
    StickyShared sticky;
    // Display changes, Explorer restarts and resume.
    base::Guarded<DisplaySignature> last_display_signature;
    shell::Debouncer display_job;
    shell::Debouncer explorer_job;
    shell::Debouncer resume_job;
    base::Guarded<SystemEventHooks> hooks;
    base::Guarded<RestartLauncher> launcher;
    // The popup now open and the last one closed from outside, under one lock; the
    // registry's lock may be taken inside it, never the other way round.
    base::Guarded<PopupShared> popup;
    // Grows at every opening and closing: a delayed hide scheduled before either is void.
    std::atomic<std::uint64_t> popup_generation{0};
    // Wakes the popup watcher from its rest when a popup opens.
    base::Wakeup popup_wakeup;
};

BarState& bar_state();

}  // namespace kelvane::bar
