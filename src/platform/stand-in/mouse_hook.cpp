// Low-level mouse hooks, thread messages and the mouse buttons of the stand-in.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>

#include "platform/mouse_hook.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/window.hpp"

namespace kelvane::platform {

using standin::detail::current_tid;
using standin::detail::MouseHook;
using standin::detail::Tx;

HHOOK SetWindowsHookExW(int id_hook, HOOKPROC proc, DWORD thread_id, DWORD* error) {
    if (id_hook != WH_MOUSE_LL || !proc || thread_id != 0) {
        if (error) *error = 87;  // ERROR_INVALID_PARAMETER
        return HHOOK{};
    }
    Tx tx;
    MouseHook h;
    h.h = HHOOK{tx.md.next_hook++};
    h.proc = proc;
    h.owner_tid = current_tid();
    tx.md.queue(h.owner_tid);
    tx.md.mouse_hooks.push_back(h);
    return h.h;
}

bool UnhookWindowsHookEx(HHOOK hook) {
    Tx tx;
    auto& v = tx.md.mouse_hooks;
    auto it = std::find_if(v.begin(), v.end(), [&](const MouseHook& h) { return h.h == hook; });
    if (it == v.end()) return false;
    v.erase(it);
    return true;
}

LRESULT CallNextHookEx(HHOOK, int, WPARAM, LPARAM) { return 0; }

std::int16_t GetAsyncKeyState(int vk) {
    Tx tx;
    const auto& m = tx.md;
    auto key = m.keys_down.find(vk);
    const bool down = (vk == VK_LBUTTON && m.left_button) || (vk == VK_RBUTTON && m.right_button) ||
                      (vk == VK_MBUTTON && m.middle_button) || (key != m.keys_down.end() && key->second);
    return down ? static_cast<std::int16_t>(0x8000) : 0;
}

bool PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
    Tx tx;
    auto it = tx.md.queues.find(thread_id);
    if (it == tx.md.queues.end() || !it->second) return false;
    auto& q = *it->second;
    q.thread_msgs.push_back(MSG{HWND{}, msg, wparam, lparam});
    q.cv.notify_all();
    if (q.wakeup) tx.after.push_back(q.wakeup);
    return true;
}

bool PeekMessageW(MSG& out, UINT remove) {
    Tx tx;
    auto& q = tx.md.queue(current_tid());
    if (q.thread_msgs.empty()) return false;
    out = q.thread_msgs.front();
    if (remove & PM_REMOVE) q.thread_msgs.pop_front();
    return true;
}

int GetMessageW(MSG& out) {
    for (;;) {
        std::function<void()> item;
        {
            Tx tx;
            auto& q = tx.md.queue(current_tid());
            q.cv.wait(tx.lk, [&] { return !q.sent.empty() || !q.posted.empty() || !q.thread_msgs.empty(); });
            if (!q.sent.empty()) {
                item = std::move(q.sent.front());
                q.sent.pop_front();
            } else if (!q.posted.empty()) {
                item = std::move(q.posted.front());
                q.posted.pop_front();
            } else {
                out = q.thread_msgs.front();
                q.thread_msgs.pop_front();
                return out.message == WM_QUIT ? 0 : 1;
            }
        }
        item();
    }
}

namespace standin::detail {

bool run_mouse_hooks(POINT pt) {
    std::vector<MouseHook> hooks;
    {
        Tx tx;
        hooks = tx.md.mouse_hooks;
    }
    const DWORD me = current_tid();
    for (auto it = hooks.rbegin(); it != hooks.rend(); ++it) {
        const MouseHook hook = *it;
        LRESULT result = 0;
        if (hook.owner_tid == me) {
            MSLLHOOKSTRUCT data;
            data.pt = pt;
            result = hook.proc(HC_ACTION, WM_MOUSEMOVE, reinterpret_cast<LPARAM>(&data));
        } else {
            struct Reply {
                bool done = false;
                LRESULT result = 0;
                std::condition_variable cv;
            };
            auto reply = std::make_shared<Reply>();
            Tx tx;
            // Unhooked meanwhile: skip it.
            if (std::none_of(tx.md.mouse_hooks.begin(), tx.md.mouse_hooks.end(),
                             [&](const MouseHook& h) { return h.h == hook.h; }))
                continue;
            tx.enqueue(
                hook.owner_tid,
                [reply, hook, pt] {
                    MSLLHOOKSTRUCT data;
                    data.pt = pt;
                    const LRESULT r = hook.proc(HC_ACTION, WM_MOUSEMOVE, reinterpret_cast<LPARAM>(&data));
                    Tx t;
                    reply->result = r;
                    reply->done = true;
                    reply->cv.notify_all();
                },
                true);
            // A hook that does not answer in time is passed over, as Windows does.
            reply->cv.wait_for(tx.lk, std::chrono::seconds(1), [&] { return reply->done; });
            result = reply->done ? reply->result : 0;
        }
        if (result != 0) return true;
    }
    return false;
}

}  // namespace standin::detail

namespace standin {
std::size_t mouse_hook_count() {
    detail::Tx tx;
    return tx.md.mouse_hooks.size();
}

namespace {
InputState input_state_locked(const detail::Model& m) {
    auto held = [&](int vk) {
        auto it = m.keys_down.find(vk);
        return it != m.keys_down.end() && it->second;
    };
    return {m.left_button, m.right_button, m.middle_button, held(VK_SHIFT), held(VK_CONTROL), held(VK_MENU)};
}
}  // namespace

InputState input_state() {
    detail::Tx tx;
    return input_state_locked(tx.md);
}

void set_input_state(const InputState& state) {
    detail::Tx tx;
    auto& m = tx.md;
    const InputState was = input_state_locked(m);
    if (was == state) return;
    tx.input = true;
    const bool pressed = (state.left && !was.left) || (state.right && !was.right) || (state.middle && !was.middle);
    m.left_button = state.left;
    m.right_button = state.right;
    m.middle_button = state.middle;
    m.keys_down[VK_SHIFT] = state.shift;
    m.keys_down[VK_CONTROL] = state.ctrl;
    m.keys_down[VK_MENU] = state.alt;
    if (!state.left) m.size_move.reset();
    if (!pressed) return;
    // A press activates the window under the pointer, as a click does, unless that window
    // never takes the activation.
    const HWND h = detail::window_from_point_locked(tx, m.pointer);
    const detail::Win* w = m.find(h);
    if (w && !(w->ex_style & WS_EX_NOACTIVATE)) detail::set_foreground_locked(tx, h);
    if (state.left && !was.left) detail::press_on_frame(tx, h, m.pointer);
}

void set_mouse_buttons(bool left, bool right) {
    InputState state = input_state();
    state.left = left;
    state.right = right;
    set_input_state(state);
}
}  // namespace standin

}  // namespace kelvane::platform
