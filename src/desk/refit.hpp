#pragma once
// Putting the desktop and float windows back onto their work areas after display, bar or
// shell changes, debounced: only the last request of a burst, 350 ms after it, does the
// work, and it shifts the stored widget positions so the widgets stay where they were on
// the screen although the window's origin moved.
#include <chrono>
#include <cstdint>
#include <functional>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "shell/handle.hpp"

namespace kelvane::desk {

inline constexpr std::chrono::milliseconds kRefitDebounce{350};

// Callable from any thread; does nothing without a shell.
void schedule_desk_refit(const shell::ShellHandle& app);

using RefitSleep = std::function<void(std::chrono::milliseconds)>;
// Thread body of one request: after the debounce, posts refit_desk_windows to the main
// thread unless a newer request came meanwhile.
void desk_refit_wait(
    const shell::ShellHandle& app, std::uint64_t generation,
    const RefitSleep& sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
std::uint64_t desk_refit_generation();

namespace detail {
// Counts one request and gives its generation (what schedule_desk_refit does first).
std::uint64_t begin_refit_request();
}  // namespace detail

// Main thread: moves every desktop and float window that is off its work area onto it,
// reloads its page and saves the shifted widget positions of its monitor.
void refit_desk_windows(const shell::ShellHandle& app);

// x += dx and y += dy (CSS pixels), to the nearest integer not below 0, of every object of
// the list with numeric x or y. True when some element changed.
bool shift_widget_positions(std::vector<base::SharedJson>& list, double dx, double dy);

}  // namespace kelvane::desk
