#pragma once
// Display changes, Explorer restarts and resume: debounced jobs on the main thread. A
// change in the number of monitors restarts the program instead of adapting in place.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "shell/handle.hpp"

namespace kelvane::bar {

struct MonitorSignature {
    std::int32_t x = 0;
    std::int32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::uint64_t scale_milli = 0;  // scale factor x 1000, cut toward zero
    bool operator==(const MonitorSignature&) const = default;
};
// One entry per monitor in the shell's order.
using DisplaySignature = std::vector<MonitorSignature>;

// An unreadable monitor list gives an empty signature.
DisplaySignature display_signature(const shell::ShellHandle& app);
// Replaces the last known signature and returns the one it replaced.
DisplaySignature store_display_signature(DisplaySignature signature);
// "[(0, 0, 1920, 1080, 1000), ...]"
std::string describe_signature(const DisplaySignature& signature);

inline constexpr std::chrono::milliseconds kDisplayJobDelay{1200};
inline constexpr std::chrono::milliseconds kExplorerJobDelay{1500};
inline constexpr std::chrono::milliseconds kResumeJobDelay{2500};

std::atomic<std::uint64_t>& display_job_generation();
std::atomic<std::uint64_t>& explorer_job_generation();
std::atomic<std::uint64_t>& resume_job_generation();

using BarJob = void (*)(const shell::ShellHandle&);

// After `delay`, runs `job` on the main thread unless a later request of the same counter
// came meanwhile. Nothing before the bar code has its shell handle.
void schedule_main_thread_job(std::atomic<std::uint64_t>& generation, std::chrono::milliseconds delay, BarJob job);

void on_displays_changed(const shell::ShellHandle& app);
void on_explorer_restarted(const shell::ShellHandle& app);
void on_resumed(const shell::ShellHandle& app);

// Starts the new copy of the program after a change in the number of monitors: the
// program itself with "--after" and this process's id. Replaceable for tests; returns
// whether the copy started.
using RestartLauncher = std::function<bool(const std::vector<std::string>& args)>;
void set_restart_launcher(RestartLauncher launcher);

}  // namespace kelvane::bar
