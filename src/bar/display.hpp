#pragma once
// Display changes, Explorer restarts and resume: the bar windows hear of them and run
// debounced jobs on the main thread. What those jobs do concerns more than the bars, so the
// application core installs them (SystemEventHooks); the bars' own part of a display change
// is here. A change in the number of monitors restarts the program instead of adapting in place.
#include <chrono>
#include <cstdint>
#include <expected>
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

// The signature of the shell's monitor list, or the reason it could not be read.
std::expected<DisplaySignature, std::string> read_display_signature(const shell::ShellHandle& app);
// The same, empty when the list cannot be read (the start-up value).
DisplaySignature display_signature(const shell::ShellHandle& app);
// Replaces the last known signature and returns the one it replaced.
DisplaySignature store_display_signature(DisplaySignature signature);
// "[(0, 0, 1920, 1080, 1000), ...]"
std::string describe_signature(const DisplaySignature& signature);

inline constexpr std::chrono::milliseconds kDisplayJobDelay{1200};
inline constexpr std::chrono::milliseconds kExplorerJobDelay{1500};
inline constexpr std::chrono::milliseconds kResumeJobDelay{2500};

using BarJob = void (*)(const shell::ShellHandle&);

enum class SystemEvent { DisplaysChanged, ExplorerRestarted, Resumed };
// Runs the event's hook on the main thread of `app` once its delay (kDisplayJobDelay ...) has
// passed on the main loop's clock without another request of the same kind. Nothing without
// a shell.
void schedule_system_event_job(const shell::ShellHandle& app, SystemEvent event);

// The reactions to system events that reach the bar windows. Empty members do nothing.
struct SystemEventHooks {
    BarJob displays_changed = nullptr;    // WM_DISPLAYCHANGE, WM_DPICHANGED (debounced)
    BarJob explorer_restarted = nullptr;  // "TaskbarCreated" (debounced)
    BarJob resumed = nullptr;             // resume from sleep (debounced)
    BarJob work_area_changed = nullptr;   // the work area or the bars' space changed (any thread)
};
void set_system_event_hooks(SystemEventHooks hooks);
SystemEventHooks system_event_hooks();
// Calls the work_area_changed hook, if any.
void notify_work_area_changed(const shell::ShellHandle& app);

// What a display change meant for the bars.
enum class DisplayChange {
    Same,                 // the displays are as they were: nothing to do
    BarsAdapted,          // same number of monitors: the bars moved and resized in place
    MonitorCountChanged,  // another number of monitors: the program must restart
};
// Compares the displays with the last known signature, logs a change and, with the same
// number of monitors, puts every bar onto its monitor with its new metrics. A monitor list
// that cannot be read is logged and changes nothing (the last signature stays).
DisplayChange adapt_bars_to_displays(const shell::ShellHandle& app);
// After a change in the number of monitors: removes the bars, starts the new copy of the
// program and ends this one.
void restart_for_new_monitors(const shell::ShellHandle& app);

// Starts the new copy of the program after a change in the number of monitors: the
// program itself with "--after" and this process's id. Replaceable for tests; returns
// whether the copy started.
using RestartLauncher = std::function<bool(const std::vector<std::string>& args)>;
void set_restart_launcher(RestartLauncher launcher);

}  // namespace kelvane::bar
