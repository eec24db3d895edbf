#include "bar/display.hpp"

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>

#include "bar/app_bars.hpp"
#include "bar/bar_modes.hpp"
#include "base/guarded.hpp"
#include "platform/process.hpp"
#include "shell/fatal.hpp"
#include "shell/spawn.hpp"
#include "state/settings_file.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

namespace {

std::mutex g_signature_mutex;
DisplaySignature g_signature;

std::mutex g_launcher_mutex;
RestartLauncher g_launcher;

base::Guarded<SystemEventHooks> g_hooks;

std::uint64_t scale_milli(double scale) {
    const double v = std::trunc(scale * 1000.0);
    if (!(v > 0)) return 0;
    if (v >= static_cast<double>(std::numeric_limits<std::uint64_t>::max()))
        return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(v);
}

bool start_new_copy() {
    RestartLauncher launcher;
    {
        std::lock_guard lock(g_launcher_mutex);
        launcher = g_launcher;
    }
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

DisplaySignature display_signature(const shell::ShellHandle& app) {
    DisplaySignature out;
    auto monitors = app.monitors();
    if (!monitors) return out;
    for (const auto& m : *monitors)
        out.push_back({m.position.x, m.position.y, static_cast<std::uint32_t>(m.size.width),
                       static_cast<std::uint32_t>(m.size.height), scale_milli(m.scale_factor)});
    return out;
}

DisplaySignature store_display_signature(DisplaySignature signature) {
    std::lock_guard lock(g_signature_mutex);
    std::swap(g_signature, signature);
    return signature;
}

std::string describe_signature(const DisplaySignature& s) {
    std::string out = "[";
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (i) out += ", ";
        out += "(" + std::to_string(s[i].x) + ", " + std::to_string(s[i].y) + ", " + std::to_string(s[i].width) +
               ", " + std::to_string(s[i].height) + ", " + std::to_string(s[i].scale_milli) + ")";
    }
    return out + "]";
}

std::atomic<std::uint64_t>& display_job_generation() {
    static std::atomic<std::uint64_t> g{0};
    return g;
}
std::atomic<std::uint64_t>& explorer_job_generation() {
    static std::atomic<std::uint64_t> g{0};
    return g;
}
std::atomic<std::uint64_t>& resume_job_generation() {
    static std::atomic<std::uint64_t> g{0};
    return g;
}

void schedule_main_thread_job(std::atomic<std::uint64_t>& generation, std::chrono::milliseconds delay, BarJob job) {
    const shell::ShellHandle app = bar_shell_handle();
    if (!app || !job) return;
    const std::uint64_t mine = ++generation;
    shell::spawn_detached("bar_job", [app, delay, &generation, job, mine] {
        std::this_thread::sleep_for(delay);
        if (generation.load() != mine) return;
        app.run_on_main([app, job] { job(app); });
    });
}

void set_system_event_hooks(SystemEventHooks hooks) { g_hooks.set(hooks); }

SystemEventHooks system_event_hooks() { return g_hooks.get(); }

void notify_work_area_changed() {
    if (auto hook = g_hooks.get().work_area_changed) hook();
}

DisplayChange adapt_bars_to_displays(const shell::ShellHandle& app) {
    DisplaySignature now = display_signature(app);
    const DisplaySignature old = store_display_signature(now);
    if (old == now) return DisplayChange::Same;
    std::fprintf(stderr, "[system] displays changed: %s -> %s\n", describe_signature(old).c_str(),
                 describe_signature(now).c_str());
    if (now.size() != snapshot_app_bars().size()) return DisplayChange::MonitorCountChanged;
    const BarMetrics metrics = bar_metrics(state::settings_load());
    auto monitors = app.monitors();
    if (!monitors) return DisplayChange::BarsAdapted;
    for (std::size_t i = 0; i < monitors->size(); ++i) {
        const auto& m = (*monitors)[i];
        const std::string label = "bar-" + std::to_string(i);
        if (set_app_bar_monitor(label, {m.position.x, m.position.y, m.position.x + m.size.width,
                                        m.position.y + m.size.height})) {
            if (auto entry = find_app_bar(label); entry && entry->visible()) position_app_bar(entry->window);
        }
        set_bar_metrics(label, bar_pixels(metrics, m.scale_factor));
    }
    return DisplayChange::BarsAdapted;
}

void restart_for_new_monitors(const shell::ShellHandle& app) {
    remove_app_bars();
    start_new_copy();
    if (!app.exit(0)) {
        app.cleanup_before_exit();
        shell::exit_process(0);
    }
}

void set_restart_launcher(RestartLauncher launcher) {
    std::lock_guard lock(g_launcher_mutex);
    g_launcher = std::move(launcher);
}

}  // namespace kelvane::bar
