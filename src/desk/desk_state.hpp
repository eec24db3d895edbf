#pragma once
// Every process-wide value of the desktop code in one place, each behind its own lock, with
// one reset for tests. Private to src/desk (tests reach the reset).
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/guarded.hpp"
#include "base/wakeup.hpp"
#include "desk/desk_icons.hpp"
#include "desk/hit_state.hpp"
#include "desk/item_icons.hpp"
#include "desk/layout_store.hpp"
#include "desk/shell_thread.hpp"
#include "platform/types.hpp"
#include "shell/handle.hpp"

namespace kelvane::desk {

struct DeskState {
    // DeskWindowList: copied under its lock, never held while a window moves (the subclass
    // takes it).
    base::Guarded<std::vector<platform::HWND>> windows;

    // Explorer's icons: hidden by this process, the running `desk_icons` setting, the end of
    // the program begun, and DeskMonitorCount (written once by start_desk_icons).
    std::atomic<bool> icons_hidden{false};
    std::atomic<bool> icons_enabled{false};
    std::atomic<bool> ending{false};
    base::Guarded<std::size_t> monitor_count;
    // The desktop-icons worker's sender slot: empty while no worker runs.
    base::Guarded<std::shared_ptr<DeskIconsChannel>> icons_sender;

    // Desktop window label -> covered, kept from the first evaluation of each window on.
    base::Guarded<std::map<std::string, bool>> covered;

    // Set by every change of regions or locks, taken by the hit-test thread.
    std::atomic<bool> regions_changed{false};
    base::Wakeup hit_test_wakeup;
    DeskReadySet ready;

    // The layout document, its save queue and the texts of the last copy written.
    base::Guarded<DeskLayoutStore> layout;
    base::Guarded<LayoutSaveQueue> layout_saves;
    base::Guarded<LayoutSaveTexts> layout_texts;

    // Grows at every refit request: a waiting request that is no longer the newest is void.
    std::atomic<std::uint64_t> refit_generation{0};

    // The shell thread's queue, made by the first post; concurrent first posts wait on
    // `shell_start` for the one that starts the thread.
    std::mutex shell_start;
    base::Guarded<std::optional<ShellJobQueue>> shell_queue;

    // The icon worker's requests and its wake-up; the worker, once started, serves them for
    // the rest of the process.
    base::Guarded<IconQueue> icon_queue;
    std::condition_variable_any icon_wake;
    std::mutex icon_wake_mutex;

    // Tells apart the temporary copies of face pictures picked in one millisecond.
    std::atomic<unsigned> face_pick_counter{0};
};

DeskState& desk_state();

namespace detail {

// Back to the state of a fresh process: no desktop windows, Explorer's
// icons not hidden by us, no ready pages, no pending region change, no worker to send to,
// no covered monitors, no layout read or queued for saving, no shell thread (a running one
// ends at its next wake-up). The refit generation, the face counter and the icon worker's
// queue stay: threads of the old state may still count on them.
void reset_for_tests();

}  // namespace detail

}  // namespace kelvane::desk
