#pragma once
// Active-window tracking: the system's foreground window and its title, published for
// every bar as `active-window:<label>` (the window on the bar of its own monitor, null on
// the others), and the moment at which the desktop windows are put back just above the
// Windows desktop.
//
// Event-driven only: two WinEvent hooks set on the main thread, whose callback runs in the
// main thread's message loop.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "platform/types.hpp"
#include "shell/handle.hpp"

namespace kelvane::core {

struct ActiveWindowInfo {
    std::string title;  // at most 511 UTF-16 units
    std::string exe;    // full path of the process's executable
    std::string name;   // the file name of exe without its last extension
    bool operator==(const ActiveWindowInfo&) const = default;
};

// Stores the handle (the first one stays), sets the foreground and title-change hooks and
// publishes the current foreground window. Once, on the main thread.
void install_foreground_hooks(const shell::ShellHandle& app);

// The callback of both hooks.
void on_foreground_event(platform::HWINEVENTHOOK hook, platform::DWORD event, platform::HWND hwnd,
                         platform::LONG id_object, platform::LONG id_child, platform::DWORD event_thread,
                         platform::DWORD event_time_ms);

// Publishes `active-window:<label>` for every bar from this window, unless it belongs to
// this program or its process cannot be queried; nothing when the state is unchanged.
void publish_active_window(platform::HWND hwnd);

namespace detail {
// Forgets the stored handle and the last state, as in a new process.
void active_window_reset_for_tests();
// Replaces the short-lived threads (the delayed restack, the z-order guard): the runner
// gets the delay and the work. An empty function restores the threads.
using DeferredRunner = std::function<void(std::chrono::milliseconds, std::function<void()>)>;
void set_deferred_runner_for_tests(DeferredRunner runner);
}  // namespace detail

}  // namespace kelvane::core
