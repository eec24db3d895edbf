/*
 * Reacts to system events that reach the bars. Each event kind becomes a delayed job through its
 * own debouncer, with the job itself taken from the installed hooks. For display changes,
 * adapt_bars_to_displays reduces the monitor list to a signature of positions, sizes and scales,
 * compares it with the stored one and either moves the bars in place or reports that the count
 * differs. Replacing the process is a separate step, restart_for_new_monitors, which the caller
 * has to invoke on that result.
 */
#include "bar/display.hpp"

#include <cmath>
#include <limits>

#include "bar/app_bars.hpp"
#include "bar/bar_state.hpp"
#include "bar/bar_modes.hpp"
#include "base/diag.hpp"
#include "platform/process.hpp"
#include "shell/fatal.hpp"
#include "state/settings_file.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

namespace {

BarState& st() { return bar_state(); }

// Whole thousandths make scales exactly comparable: 1.25 becomes 1250, and 1.3337 becomes 1333.
std::uint64_t scale_milli(double scale) {
    const double v = std::trunc(scale * 1000.0);
    // Written as a negation so that NaN, which is not greater than anything, gives 0 along with
    // zero and negative scales.
    if (!(v > 0)) return 0;
    // The limit rounds up to 2^64 as a double, which no longer fits the integer, so >= is needed
    // to keep the cast below defined.
    if (v >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

bool start_new_copy() {
    const RestartLauncher launcher = st().launcher.get();
    const std::vector<std::string> args{"--after", std::to_string(pf::GetCurrentProcessId())};
    if (launcher) return launcher(args);
    auto exe = pf::own_executable_path();
    if (!exe) return false;
    pf::StartProcess start;
    start.argv = {*exe};
    start.argv.insert(start.argv.end(), args.begin(), args.end());
    return pf::start_process(start).has_value();
}

}  // namespace

std::expected<DisplaySignature, std::string> read_display_signature(const shell::ShellHandle& app) {
    auto monitors = app.monitors();
    if (!monitors) return std::unexpected(monitors.error());
    DisplaySignature out;
    for (const auto& m : *monitors)
        out.push_back({m.position.x, m.position.y, static_cast<std::uint32_t>(m.size.width),
                       static_cast<std::uint32_t>(m.size.height), scale_milli(m.scale_factor)});
    return out;
}

DisplaySignature display_signature(const shell::ShellHandle& app) {
    return read_display_signature(app).value_or(DisplaySignature{});
}

DisplaySignature store_display_signature(DisplaySignature signature) {
    return st().last_display_signature.exchange(std::move(signature));
}

std::string describe_signature(const DisplaySignature& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i) out += ", ";
        out += "(" + std::to_string(s[i].x) + ", " + std::to_string(s[i].y) + ", " + std::to_string(s[i].width) + ", " +
               std::to_string(s[i].height) + ", " + std::to_string(s[i].scale_milli) + ")";
    }
    return out + "]";
}

void schedule_system_event_job(const shell::ShellHandle& app, SystemEvent event) {
    const SystemEventHooks hooks = system_event_hooks();
    BarJob job = nullptr;
    std::chrono::milliseconds delay{};
    shell::Debouncer* debouncer = nullptr;
    switch (event) {
    case SystemEvent::DisplaysChanged:
        job = hooks.displays_changed;
        delay = kDisplayJobDelay;
        debouncer = &st().display_job;
        break;
    case SystemEvent::ExplorerRestarted:
        job = hooks.explorer_restarted;
        delay = kExplorerJobDelay;
        debouncer = &st().explorer_job;
        break;
    case SystemEvent::Resumed:
        job = hooks.resumed;
        delay = kResumeJobDelay;
        debouncer = &st().resume_job;
        break;
    }
    if (!app || !job || !debouncer) return;
    // The lambda holds its own copy of the handle because it runs after the caller's reference may
    // be gone.
    debouncer->request(app, delay, [app, job] { job(app); });
}

void set_system_event_hooks(SystemEventHooks hooks) { st().hooks.set(hooks); }

SystemEventHooks system_event_hooks() { return st().hooks.get(); }

void notify_work_area_changed(const shell::ShellHandle& app) {
    if (auto hook = st().hooks.get().work_area_changed) hook(app);
}

DisplayChange adapt_bars_to_displays(const shell::ShellHandle& app) {
    auto read = read_display_signature(app);
    if (!read) {
        // An unreadable list is no display change: with an empty signature the program
        // would restart into a copy that cannot set up either. The next change tries again.
        base::diag("system", "monitor list unreadable (" + read.error() + "); keeping the last display signature");
        return DisplayChange::Same;
    }
    const DisplaySignature now = std::move(*read);
    // Stored before the comparison, so a second call with the same displays returns Same: the
    // caller must act on MonitorCountChanged the first time.
    const DisplaySignature old = store_display_signature(now);
    if (old == now) return DisplayChange::Same;
    base::diag("system", "displays changed: " + describe_signature(old) + " -> " + describe_signature(now));
    // The count is checked against the registered bars, not the old signature: two monitors with
    // one bar ask for a restart even if there were two monitors before.
    if (now.size() != snapshot_app_bars().size()) return DisplayChange::MonitorCountChanged;
    const BarMetrics metrics = bar_metrics(state::settings_load());
    auto monitors = app.monitors();
    if (!monitors) return DisplayChange::BarsAdapted;
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        const auto& m = (*monitors)[i];
        const std::string label = "bar-" + std::to_string(i);
        // Bars are matched by index in the shell's order, monitor 0 to bar-0, and the size is
        // turned into right and bottom edges: x 1920 with width 2560 gives 4480.
        if (set_app_bar_monitor(
                label, {m.position.x, m.position.y, m.position.x + m.size.width, m.position.y + m.size.height})) {
            if (auto entry = find_app_bar(label); entry && entry->visible()) position_app_bar(entry->window);
        }
        set_bar_metrics(app, label, bar_pixels(metrics, m.scale_factor));
    }
    return DisplayChange::BarsAdapted;
}

void restart_for_new_monitors(const shell::ShellHandle& app) {
    remove_app_bars();
    start_new_copy();
    // When exit reports failure, the clean-up has to be run here before the process is ended
    // directly.
    if (!app.exit(0)) {
        app.cleanup_before_exit();
        shell::exit_process(0);
    }
}

void set_restart_launcher(RestartLauncher launcher) { st().launcher.set(std::move(launcher)); }

}  // namespace kelvane::bar
