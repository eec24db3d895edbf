#pragma once
// The one thread that talks to Explorer's shell objects of desktop items (menus, drop
// targets, renames): apartment-threaded COM objects that must live on one thread with a
// message loop and a window to own whatever they show. Commands wrap their work in a
// ShellJob and post it; jobs run one at a time, in order, on that thread.
#include <deque>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/shell_items.hpp"
#include "platform/types.hpp"

namespace kelvane::desk {

// WM_APP + 7: posted to the shell window once per queued job.
inline constexpr platform::UINT WM_SHELL_JOBS = platform::WM_APP + 7;
inline constexpr const char* kShellWindowClass = "CorvaltShell";

// Runs once on the shell thread with the shell window as owner for any UI. A job dropped
// unrun drops its result promise, so its waiter sees the channel break.
using ShellJob = std::function<void(platform::HWND shell_window)>;

// Queues the job and wakes the shell thread; never waits for it. The first call starts
// the thread and waits until its window exists. A job that cannot run (the thread is
// gone, or it has no window) is dropped at once.
void post_shell_job(ShellJob job);

// Posts `work` (run on the shell thread, answering T) and waits for its answer on the
// calling thread, a blocking-pool thread: `failure` when the job was dropped or failed. The
// result channel has room for one answer; its sending end lives only inside the job, so a
// job dropped unrun breaks it at once.
template <class T, class Work>
T run_shell_job(Work work, T failure) {
    auto sender = std::make_shared<std::promise<T>>();
    std::future<T> receiver = sender->get_future();
    post_shell_job([sender = std::move(sender), work = std::move(work), failure](platform::HWND owner) mutable {
        try {
            sender->set_value(work(owner));
        } catch (...) {
            sender->set_value(failure);
        }
    });
    try {
        return receiver.get();
    } catch (...) {
        return failure;
    }
}

// An item's parent folder, its absolute id list and the child within it (which points into
// the absolute list, so the three stay together). Shell thread only.
struct ItemParent {
    platform::ItemIdList absolute;
    platform::IShellFolder folder;
    platform::ChildIdList child;
};
std::optional<ItemParent> item_parent(const std::string& id);

// The menu being tracked on the shell thread, which the shell window hands owner-drawn and
// submenu messages to (shell thread only).
void set_active_context_menu(std::optional<platform::IContextMenu> menu);

// The window procedure of the shell window (exposed for tests of its table).
platform::LRESULT shell_menu_wndproc(platform::HWND hwnd, platform::UINT msg, platform::WPARAM wp, platform::LPARAM lp);

// The job channel: unbounded, first in first out; its receiver is the shell thread.
struct ShellJobChannel {
    std::mutex m;
    std::deque<ShellJob> jobs;
    bool receiver_alive = true;
    bool abandoned = false;  // forgotten by a test reset: the thread ends at its next wake-up
};

// What a post needs: the channel and the shell window to wake.
struct ShellJobQueue {
    std::shared_ptr<ShellJobChannel> jobs;
    platform::HWND window;
};

}  // namespace kelvane::desk
