#pragma once
// Window messages and how a thread's message loop runs them.
//
// Every thread that owns windows, sets hooks or adds a tray icon has a message queue. The
// stand-in delivers everything that Windows would deliver through that thread's loop
// (posted messages, sent messages from other threads, WinEvent callbacks, tray menu
// events, the model's own notifications such as WM_DISPLAYCHANGE, TaskbarCreated or the
// app-bar callback message) only inside dispatch_one_message() on that thread, never on
// the caller's thread and never under the model's lock.
//
// How a loop integrates (the same code on both backends):
//
//     for (;;) {
//         run due jobs and timers of your own;
//         while (platform::dispatch_one_message()) {}
//         platform::wait_for_messages(time until your next timer, or -1);
//     }
//     // another thread that hands a job to this loop: push it, then
//     platform::wake_message_loop(loop_thread_id);   // loop_thread_id = GetCurrentThreadId()
//                                                    // taken on the loop thread
//
// Win32: dispatch_one_message is PeekMessageW + TranslateMessage + DispatchMessageW;
// wait_for_messages is MsgWaitForMultipleObjectsEx(QS_ALLINPUT); wake_message_loop posts
// a private thread message that dispatch_one_message swallows. Alternatively a loop with
// its own wait primitive may use set_message_wakeup (stand-in only notices stand-in
// queues; on Win32 the callback runs only for wake_message_loop, so real Windows messages
// still need wait_for_messages there).
#include <functional>
#include <string_view>

#include "platform/types.hpp"

namespace kelvane::platform {

// Queues the message for the window's owning thread. hwnd empty: a thread message to the
// calling thread's own queue (dispatch_one_message drops it). HWND_BROADCAST: every
// top-level window. False for an unknown window.
bool PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// On the owning thread: calls the window (its subclasses, then its procedure) at once.
// From another thread: queued for the owning thread; the caller waits for the result and,
// while waiting, still runs messages sent to its own windows. Returns 0 for an unknown or
// foreign window.
LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// The default handling: WM_CLOSE destroys the window, WM_MOUSEACTIVATE activates; 0 otherwise.
LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
// The same id (0xC000..0xFFFF) for the same name (case-insensitive) in the whole process.
UINT RegisterWindowMessageW(std::string_view name);

DWORD GetCurrentThreadId();

// Runs one pending item of the calling thread's queue: sent messages first, then posted
// messages and events in their order. Returns false when the queue was empty.
bool dispatch_one_message();
// Blocks the calling thread until its queue has an item, wake_message_loop was called for
// it, or timeout_ms passed (negative: no limit). Returns at once if an item is pending.
void wait_for_messages(int timeout_ms);
// Ends the current or next wait_for_messages of that thread. Any thread may call it.
void wake_message_loop(DWORD thread_id);
// The calling thread's queue calls `wakeup` (on the posting thread) whenever an item is
// queued for it or wake_message_loop is called for it. An empty function removes it.
void set_message_wakeup(std::function<void()> wakeup);

}  // namespace kelvane::platform
