// Message queues of the stand-in: posting, sending across threads, and the loop calls.
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <chrono>
#include <memory>

#include "platform/detail/utf.hpp"
#include "platform/messages.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/window.hpp"

namespace kelvane::platform {

using standin::detail::current_tid;
using standin::detail::deliver;
using standin::detail::Queue;
using standin::detail::Tx;
using standin::detail::Win;

bool PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    Tx tx;
    if (!hwnd) {
        // A thread message: it wakes the loop and is dropped by dispatch_one_message.
        tx.enqueue(current_tid(), [] {});
        return true;
    }
    if (hwnd == HWND_BROADCAST) {
        post_to_own_top_levels(tx, msg, wparam, lparam);
        return true;
    }
    Win* w = tx.md.find(hwnd);
    if (!w) return false;
    post_window_message(tx, hwnd, msg, wparam, lparam);
    return true;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    const DWORD me = current_tid();
    struct Reply {
        bool done = false;
        LRESULT result = 0;
    };
    auto reply = std::make_shared<Reply>();
    bool direct = false;
    {
        Tx tx;
        Win* w = tx.md.find(hwnd);
        if (!w || !w->own) return 0;
        direct = w->tid == me;
        if (!direct) {
            tx.enqueue(
                w->tid,
                [reply, hwnd, msg, wparam, lparam, me] {
                    LRESULT r = deliver(hwnd, msg, wparam, lparam);
                    Tx t;
                    reply->result = r;
                    reply->done = true;
                    t.md.queue(me).cv.notify_all();
                },
                true);
        }
    }
    if (direct) return deliver(hwnd, msg, wparam, lparam);

    // While waiting, messages sent to this thread's own windows still run, so two threads
    // sending to each other do not lock up.
    for (;;) {
        std::function<void()> item;
        {
            Tx tx;
            auto& q = tx.md.queue(me);
            q.cv.wait(tx.lk, [&] { return reply->done || !q.sent.empty(); });
            if (reply->done) return reply->result;
            item = std::move(q.sent.front());
            q.sent.pop_front();
        }
        item();
    }
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCHITTEST || msg == WM_NCLBUTTONDOWN)
        return standin::detail::frame_default(hwnd, msg, wparam, lparam);
    if (msg == WM_CLOSE) {
        DestroyWindow(hwnd);
        return 0;
    }
    if (msg == WM_MOUSEACTIVATE) return MA_ACTIVATE;
    return 0;
}

UINT RegisterWindowMessageW(std::string_view name) {
    if (name.empty()) return 0;
    Tx tx;
    auto key = detail::ascii_lower(name);
    auto it = tx.md.registered_messages.find(key);
    if (it != tx.md.registered_messages.end()) return it->second;
    if (tx.md.next_message > 0xFFFF) return 0;
    UINT id = tx.md.next_message++;
    tx.md.registered_messages.emplace(std::move(key), id);
    return id;
}

DWORD GetCurrentThreadId() { return current_tid(); }

bool dispatch_one_message() {
    std::function<void()> item;
    {
        Tx tx;
        auto& q = tx.md.queue(current_tid());
        if (!q.sent.empty()) {
            item = std::move(q.sent.front());
            q.sent.pop_front();
        } else if (!q.posted.empty()) {
            item = std::move(q.posted.front());
            q.posted.pop_front();
        } else {
            return false;
        }
    }
    item();
    return true;
}

void wait_for_messages(int timeout_ms) {
    timespec until{};
    if (timeout_ms >= 0) {
        ::clock_gettime(CLOCK_MONOTONIC, &until);
        until.tv_sec += timeout_ms / 1000;
        until.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
        if (until.tv_nsec >= 1000000000L) {
            ++until.tv_sec;
            until.tv_nsec -= 1000000000L;
        }
    }
    for (bool timed_out = false;;) {
        Queue* q = nullptr;
        {
            Tx tx;
            q = &tx.md.queue(current_tid());  // queues live as long as the model
            q->resting = false;
            if (!q->sent.empty() || !q->posted.empty() || q->woken || timed_out) {
                q->woken = false;
                return;
            }
            q->resting = true;
        }
        // A post left over from a rest that had timed out ends this one early; the queue
        // is looked at again.
        const int r = timeout_ms < 0 ? ::sem_wait(&q->rest) : ::sem_clockwait(&q->rest, CLOCK_MONOTONIC, &until);
        if (r != 0 && errno == ETIMEDOUT) timed_out = true;
    }
}

void wake_message_loop(DWORD thread_id) {
    Tx tx;
    tx.wake(thread_id);
}

void set_message_wakeup(std::function<void()> wakeup) {
    Tx tx;
    tx.md.queue(current_tid()).wakeup = std::move(wakeup);
}

}  // namespace kelvane::platform
