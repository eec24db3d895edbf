#include "desk/explorer_icons.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/diag.hpp"
#include "base/guarded.hpp"
#include "desk/hit_state.hpp"

namespace kelvane::desk {
namespace {

std::atomic<bool> g_hidden{false};
std::atomic<bool> g_enabled{false};
std::atomic<bool> g_ending{false};

// DeskMonitorCount: written once by start_desk_icons, read by the hiding rule.
base::Guarded<std::size_t> g_count;

}  // namespace

std::expected<std::unique_ptr<platform::DesktopFolderView>, std::string> desktop_folder_view() {
    return platform::open_desktop_folder_view();
}

bool explorer_icons_hidden() { return g_hidden.load(); }
void set_explorer_icons_hidden(bool hidden) { g_hidden.store(hidden); }

bool desk_icons_enabled() { return g_enabled.load(); }
void set_desk_icons_enabled(bool on) { g_enabled.store(on); }

std::size_t desk_monitor_count() { return g_count.get(); }

void set_desk_monitor_count(std::size_t count) { g_count.set(count); }

void show_explorer_icons() {
    platform::com_initialize_sta();
    auto view = desktop_folder_view();
    if (!view) return;
    if ((*view)->SetCurrentFolderFlags(platform::FWF_NOICONS, 0)) g_hidden.store(false);
}

bool explorer_icons_ending() { return g_ending.load(); }

void resume_explorer_icons() { g_ending.store(false); }

void restore_explorer_icons() {
    g_ending.store(true);
    if (!g_hidden.load()) return;
    try {
        std::thread t([] {
            try {
                show_explorer_icons();
            } catch (...) {
                // A failed restore must not take the ending path down with it.
            }
        });
        t.join();
    } catch (const std::system_error& e) {
        // Callers are already on their way out (often inside the fatal-error hook), so
        // this is reported, not raised again.
        base::diag("desk", std::string("cannot start the thread that shows Explorer's icons: ") + e.what());
    }
}

void apply_hiding_rule(FolderViewCache& cache) {
    bool want = false;
    if (g_enabled.load() && !g_ending.load()) {
        // The count's lock inside the ready set's: the one nesting of these locks, always in
        // this order.
        want = with_desk_ready([](const std::set<std::string>& labels) {
            return labels.size() >= std::max<std::size_t>(1, g_count.get());
        });
    }
    if (want == g_hidden.load()) return;
    if (!cache) {
        auto view = desktop_folder_view();
        if (!view) return;
        cache = std::move(*view);
    }
    if (cache->SetCurrentFolderFlags(platform::FWF_NOICONS, want ? platform::FWF_NOICONS : 0)) {
        g_hidden.store(want);
    } else {
        cache.reset();
    }
}

namespace detail {
void explorer_icons_reset_for_tests() {
    g_hidden.store(false);
    g_enabled.store(false);
    g_ending.store(false);
    set_desk_monitor_count(0);
}
}  // namespace detail

}  // namespace kelvane::desk
