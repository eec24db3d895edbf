#pragma once
// Every process-wide value of the machine monitors in one place, each behind its own lock,
// with one reset for tests. Private to src/monitors (tests reach the reset).
#include <atomic>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "monitors/processes.hpp"
#include "monitors/stats.hpp"

namespace kelvane::monitors {

struct MonitorsState {
    // The last kStatsHistoryLength samples, oldest first, for `sys_history`.
    base::Guarded<std::deque<StatsSample>> history;
    // The top-processes watch is on until this time.
    base::Guarded<std::optional<ProcsClock::time_point>> watch_deadline;
    // Counts procs_watch calls, so the idle thread can sleep until the next one instead of
    // waking every 0.15 s: on a virtual machine each wake-up costs more than the poll itself.
    std::atomic<std::uint64_t> watch_calls{0};
    // The tunnel's address as the VPN producer's last cycle found it (nothing inside while
    // the adapter is down or missing); nothing at all before the first cycle.
    base::Guarded<std::optional<std::optional<std::string>>> vpn_address;
};

MonitorsState& monitors_state();

namespace detail {
// Empties the history, lapses the top-processes watch and forgets the VPN producer's last
// finding. The call count stays: a waiting thread compares against it.
void reset_for_tests();
}  // namespace detail

}  // namespace kelvane::monitors
