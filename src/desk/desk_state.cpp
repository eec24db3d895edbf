#include "desk/desk_state.hpp"

#include "platform/messages.hpp"

namespace kelvane::desk {

DeskState& desk_state() {
    static DeskState* state = new DeskState;  // detached threads and the exit paths may outlive main
    return *state;
}

namespace detail {

void reset_for_tests() {
    DeskState& s = desk_state();
    s.windows.set({});
    s.icons_hidden.store(false);
    s.icons_enabled.store(false);
    s.ending.store(false);
    s.monitor_count.set(0);
    s.icons_sender.set(nullptr);
    s.covered.set({});
    s.regions_changed.store(false);
    s.hit_test_wakeup.take();
    s.ready.set({});
    s.layout.set(DeskLayoutStore{});
    s.layout_saves.set(LayoutSaveQueue{});
    s.layout_texts.set(LayoutSaveTexts{});
    // The shell thread finds its queue gone at its next wake-up and ends; the next post
    // starts a new one.
    if (const std::optional<ShellJobQueue> old = s.shell_queue.exchange(std::nullopt)) {
        {
            std::lock_guard lock(old->jobs->m);
            old->jobs->abandoned = true;
        }
        if (old->window) (void)platform::PostMessageW(old->window, platform::WM_NULL, 0, 0);
    }
}

}  // namespace detail

}  // namespace kelvane::desk
