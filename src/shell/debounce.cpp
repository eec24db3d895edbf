#include "shell/debounce.hpp"

#include <utility>

namespace kelvane::shell {

void Debouncer::request(const ShellHandle& app, std::chrono::milliseconds delay, Job job) {
    // The new timer first, then whatever was pending goes: of two requests racing here, the
    // one that swaps in last cancels the other, so exactly one timer is left.
    const TimerId id = app.run_on_main_after(delay, std::move(job));
    Pending before = pending_.exchange(Pending{app, id});
    if (before.id) before.app.cancel_timer(before.id);
}

void Debouncer::reset() { pending_.set({}); }

}  // namespace kelvane::shell
