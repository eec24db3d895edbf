#include "desk/hit_state.hpp"

#include <utility>

namespace kelvane::desk {

void hit_state_insert(HitState& state, std::string label, platform::HWND hwnd,
                      std::int32_t origin_x, std::int32_t origin_y) {
    HitEntry entry;
    entry.hwnd = hwnd;
    entry.origin_x = origin_x;
    entry.origin_y = origin_y;
    std::lock_guard lock(state.mutex);
    state.entries.insert_or_assign(std::move(label), std::move(entry));
}

std::atomic<bool>& regions_changed() {
    static std::atomic<bool> flag{false};
    return flag;
}

DeskReadySet& desk_ready_set() {
    static DeskReadySet set;
    return set;
}

bool desk_ready_update(const std::string& label, bool ready) {
    auto& set = desk_ready_set();
    std::lock_guard lock(set.mutex);
    if (ready) return set.labels.insert(label).second;
    return set.labels.erase(label) > 0;
}

std::size_t desk_ready_count() {
    auto& set = desk_ready_set();
    std::lock_guard lock(set.mutex);
    return set.labels.size();
}

}  // namespace kelvane::desk
