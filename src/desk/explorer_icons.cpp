#include "desk/explorer_icons.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <system_error>
#include <thread>

#include "base/diag.hpp"
#include "desk/desk_state.hpp"
#include "desk/hit_state.hpp"

namespace kelvane::desk {
std::expected<std::unique_ptr<platform::DesktopFolderView>, std::string> desktop_folder_view() {
    return platform::open_desktop_folder_view();
}

bool explorer_icons_hidden() { return desk_state().icons_hidden.load(); }
void set_explorer_icons_hidden(bool hidden) { desk_state().icons_hidden.store(hidden); }

bool desk_icons_enabled() { return desk_state().icons_enabled.load(); }
void set_desk_icons_enabled(bool on) { desk_state().icons_enabled.store(on); }

std::size_t desk_monitor_count() { return desk_state().monitor_count.get(); }

void set_desk_monitor_count(std::size_t count) { desk_state().monitor_count.set(count); }

void show_explorer_icons() {
    platform::com_initialize_sta();
    auto view = desktop_folder_view();
    if (!view) return;
    if ((*view)->SetCurrentFolderFlags(platform::FWF_NOICONS, 0)) desk_state().icons_hidden.store(false);
}

bool explorer_icons_ending() { return desk_state().ending.load(); }

void resume_explorer_icons() { desk_state().ending.store(false); }

void restore_explorer_icons() {
    DeskState& s = desk_state();
    s.ending.store(true);
    if (!s.icons_hidden.load()) return;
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
    DeskState& s = desk_state();
    bool want = false;
    if (s.icons_enabled.load() && !s.ending.load()) {
        // The count's lock inside the ready set's: the one nesting of these locks, always in
        // this order.
        want = with_desk_ready([&](const std::set<std::string>& labels) {
            return labels.size() >= std::max<std::size_t>(1, s.monitor_count.get());
        });
    }
    if (want == s.icons_hidden.load()) return;
    if (!cache) {
        auto view = desktop_folder_view();
        if (!view) return;
        cache = std::move(*view);
    }
    if (cache->SetCurrentFolderFlags(platform::FWF_NOICONS, want ? platform::FWF_NOICONS : 0)) {
        s.icons_hidden.store(want);
    } else {
        cache.reset();
    }
}

}  // namespace kelvane::desk
