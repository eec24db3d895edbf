#pragma once
// The pools' threads, when their jobs come close together (requests in a stream), look for
// the next one for a short while before they sleep: waking a sleeping thread costs a request
// more than the work of a small handler. After a longer rest they sleep at once, so the
// program at rest never spins. The main loop does not look: measured, its look cost a main
// command more processor time than it saved the round trip.
#include <chrono>
#include <thread>

namespace kelvane::shell::detail {

// A job that came this soon after the thread went idle counts as one of a stream.
inline constexpr auto kStreamGap = std::chrono::milliseconds(2);

inline bool in_stream(std::chrono::steady_clock::time_point idle_since) {
    return std::chrono::steady_clock::now() - idle_since < kStreamGap;
}

// Yields until `found()` or 100 µs have passed; whether it found something.
template <class Found>
bool look_briefly(Found found) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(100);
    while (!found()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::yield();
    }
    return true;
}

}  // namespace kelvane::shell::detail
