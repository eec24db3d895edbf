#include "desk/hit_state.hpp"

#include <utility>

#include "desk/desk_state.hpp"

namespace kelvane::desk {

void hit_state_insert(HitState& state, std::string label, platform::HWND hwnd, std::int32_t origin_x,
                      std::int32_t origin_y) {
    HitEntry entry;
    entry.hwnd = hwnd;
    entry.origin_x = origin_x;
    entry.origin_y = origin_y;
    state.with([&](std::map<std::string, HitEntry>& entries) {
        entries.insert_or_assign(std::move(label), std::move(entry));
    });
}

std::atomic<bool>& regions_changed() { return desk_state().regions_changed; }

base::Wakeup& hit_test_wakeup() { return desk_state().hit_test_wakeup; }

DeskReadySet& desk_ready_set() { return desk_state().ready; }

bool desk_ready_update(const std::string& label, bool ready) {
    return desk_ready_set().with(
        [&](std::set<std::string>& labels) { return ready ? labels.insert(label).second : labels.erase(label) > 0; });
}

std::size_t desk_ready_count() {
    return with_desk_ready([](const std::set<std::string>& labels) { return labels.size(); });
}

}  // namespace kelvane::desk
