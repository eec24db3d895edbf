#include "monitors/monitors_state.hpp"

namespace kelvane::monitors {

MonitorsState& monitors_state() {
    static MonitorsState* state = new MonitorsState;  // the sampler threads may outlive main
    return *state;
}

namespace detail {

void reset_for_tests() {
    MonitorsState& s = monitors_state();
    s.history.with([](std::deque<StatsSample>& h) { h.clear(); });
    s.watch_deadline.set(std::nullopt);
    s.vpn_address.set(std::nullopt);
}

}  // namespace detail

}  // namespace kelvane::monitors
