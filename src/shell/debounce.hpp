#pragma once
// Runs the last request of a burst once, `delay` after it, on the main loop's timers: each
// request replaces the timer of the one before. Callable from any thread.
#include <chrono>

#include "base/guarded.hpp"
#include "shell/handle.hpp"
#include "shell/types.hpp"

namespace kelvane::shell {

class Debouncer {
public:
    void request(const ShellHandle& app, std::chrono::milliseconds delay, Job job);
    // Forgets the pending timer without cancelling it (a fresh start for tests).
    void reset();

private:
    struct Pending {
        ShellHandle app;
        TimerId id = 0;
    };
    base::Guarded<Pending> pending_;
};

}  // namespace kelvane::shell
