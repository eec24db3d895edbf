#include "bar/sticky.hpp"

#include <string>

#include "base/diag.hpp"
#include "platform/cursor.hpp"
#include "platform/messages.hpp"
#include "platform/mouse_hook.hpp"
#include "platform/system.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

StickyVerdict sticky_step(StickyLines& st, pf::POINT to, SteadyTime now, bool (*buttons_down)()) {
    const std::optional<pf::POINT> prev = st.last_pointer;
    st.last_pointer = to;
    if (!prev) return {};
    for (const StickyLine& line : st.lines) {
        const bool crossed = to.y < line.y && prev->y >= line.y && prev->x >= line.x_from && prev->x < line.x_to;
        if (!crossed) continue;
        if (buttons_down && buttons_down()) return {};
        if (!st.hold_start) {
            st.hold_start = now;
            st.push = 0;
        }
        st.push += line.y - to.y;
        if (st.push <= kStickyPushLimit && now - *st.hold_start <= kStickyHoldLimit) {
            const pf::POINT at{to.x, line.y};
            st.last_pointer = at;
            return {true, at};
        }
        st.hold_start.reset();
        return {};
    }
    return {};
}

namespace {

bool mouse_buttons_down() {
    return (pf::GetAsyncKeyState(pf::VK_LBUTTON) & 0x8000) != 0 || (pf::GetAsyncKeyState(pf::VK_RBUTTON) & 0x8000) != 0;
}

}  // namespace

pf::LRESULT sticky_hook_proc(int code, pf::WPARAM wparam, pf::LPARAM lparam) {
    if (code != pf::HC_ACTION || wparam != pf::WM_MOUSEMOVE || lparam == 0)
        return pf::CallNextHookEx(pf::HHOOK{}, code, wparam, lparam);
    const auto* data = reinterpret_cast<const pf::MSLLHOOKSTRUCT*>(lparam);
    auto& shared = sticky_shared();
    const StickyVerdict verdict = shared.lines.with([&](StickyLines& st) {
        return sticky_step(st, data->pt, std::chrono::steady_clock::now(), mouse_buttons_down);
    });
    if (!verdict.swallow) return pf::CallNextHookEx(pf::HHOOK{}, code, wparam, lparam);
    shared.hold_counter.fetch_add(1, std::memory_order_relaxed);
    pf::SetCursorPos(verdict.put_at.x, verdict.put_at.y);
    return 1;
}

pf::UINT sticky_after_tick(const std::vector<StickyLine>& lines, bool in_zone) {
    auto& shared = sticky_shared();
    shared.lines.with([&](StickyLines& st) {
        if (st.lines != lines) st.lines = lines;  // assignment keeps the stored capacity
        if (!in_zone) {
            st.hold_start.reset();
            st.last_pointer.reset();
        }
    });
    if (shared.hook_wanted.exchange(in_zone) == in_zone) return 0;
    const pf::DWORD tid = shared.sticky_thread_id.load();
    if (tid == 0) return 0;
    const pf::UINT msg = in_zone ? kStickyInstallMessage : kStickyRemoveMessage;
    pf::PostThreadMessageW(tid, msg, 0, 0);
    return msg;
}

void sticky_hook_thread() {
    pf::MSG msg;
    pf::PeekMessageW(msg, pf::PM_NOREMOVE);
    sticky_shared().sticky_thread_id.store(pf::GetCurrentThreadId());
    pf::HHOOK hook;
    while (pf::GetMessageW(msg) > 0) {
        if (msg.message == kStickyInstallMessage) {
            if (hook) continue;
            pf::DWORD error = 0;
            hook = pf::SetWindowsHookExW(pf::WH_MOUSE_LL, sticky_hook_proc, 0, &error);
            if (!hook)
                base::diag("sticky",
                           "hook failed: " + pf::FormatMessageW(error).value_or("error " + std::to_string(error)));
        } else if (msg.message == kStickyRemoveMessage) {
            if (!hook) continue;
            pf::UnhookWindowsHookEx(hook);
            hook = pf::HHOOK{};
        }
    }
}

}  // namespace kelvane::bar
