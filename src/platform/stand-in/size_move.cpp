// The system's move and size loop, as DefWindowProc runs it for a press on a window's title
// bar or frame. Windows runs it modally on the window's thread; here the pointer moves and
// the button's release (from the virtual screen or a test) drive it, and the window's own
// thread applies each step with SetWindowPos, so WM_WINDOWPOSCHANGING sees every one.
#include <algorithm>

#include "platform/messages.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/window.hpp"

namespace kelvane::platform::standin::detail {

namespace {

bool is_size_code(LRESULT code) { return code >= HTLEFT && code <= HTBOTTOMRIGHT; }

POINT point_of(LPARAM lp) {
    return POINT{static_cast<std::int16_t>(lp & 0xFFFF), static_cast<std::int16_t>((lp >> 16) & 0xFFFF)};
}

LPARAM point_lparam(POINT pt) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(pt.y & 0xFFFF) << 16) |
                               static_cast<std::uint32_t>(pt.x & 0xFFFF));
}

}  // namespace

RECT size_move_rect(const SizeMove& loop, POINT now) {
    const LONG dx = now.x - loop.start.x, dy = now.y - loop.start.y;
    RECT r = loop.start_rect;
    if (loop.code == HTCAPTION) return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
    const bool left = loop.code == HTLEFT || loop.code == HTTOPLEFT || loop.code == HTBOTTOMLEFT;
    const bool right = loop.code == HTRIGHT || loop.code == HTTOPRIGHT || loop.code == HTBOTTOMRIGHT;
    const bool top = loop.code == HTTOP || loop.code == HTTOPLEFT || loop.code == HTTOPRIGHT;
    const bool bottom = loop.code == HTBOTTOM || loop.code == HTBOTTOMLEFT || loop.code == HTBOTTOMRIGHT;
    if (left) r.left = std::min<LONG>(r.left + dx, r.right - loop.min_track.x);
    if (right) r.right = std::max<LONG>(r.right + dx, r.left + loop.min_track.x);
    if (top) r.top = std::min<LONG>(r.top + dy, r.bottom - loop.min_track.y);
    if (bottom) r.bottom = std::max<LONG>(r.bottom + dy, r.top + loop.min_track.y);
    return r;
}

void follow_size_move(Tx& tx) {
    auto& loop = tx.md.size_move;
    if (!loop) return;
    const Win* w = tx.md.find(loop->h);
    if (!w || !tx.md.left_button) {
        loop.reset();
        return;
    }
    const RECT r = size_move_rect(*loop, tx.md.pointer);
    const HWND h = loop->h;
    const UINT flags = SWP_NOZORDER | SWP_NOACTIVATE | (loop->code == HTCAPTION ? SWP_NOSIZE : 0);
    tx.enqueue(w->tid, [h, r, flags] { SetWindowPos(h, HWND{}, r.left, r.top, r.width(), r.height(), flags); });
}

void press_on_frame(Tx& tx, HWND h, POINT pt) {
    const Win* w = tx.md.find(h);
    if (!w || !w->own) return;
    tx.enqueue(w->tid, [h, pt] {
        const LRESULT code = deliver(h, WM_NCHITTEST, 0, point_lparam(pt));
        if (is_size_code(code)) deliver(h, WM_NCLBUTTONDOWN, static_cast<WPARAM>(code), point_lparam(pt));
    });
}

LRESULT frame_default(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    if (msg == WM_NCHITTEST) {
        const POINT pt = point_of(lparam);
        RECT r;
        if (!GetWindowRect(hwnd, r)) return HTNOWHERE;
        return pt.x >= r.left && pt.x < r.right && pt.y >= r.top && pt.y < r.bottom ? HTCLIENT : HTNOWHERE;
    }
    // WM_NCLBUTTONDOWN
    const auto code = static_cast<LRESULT>(wparam);
    if (code != HTCAPTION && !is_size_code(code)) return 0;
    if (code != HTCAPTION) {
        // A window without a sizing frame is never sized.
        Tx tx;
        const Win* w = tx.md.find(hwnd);
        if (!w || !(w->style & WS_THICKFRAME)) return 0;
    }
    MINMAXINFO info{};
    info.ptMinTrackSize = POINT{1, 1};
    deliver(hwnd, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    Tx tx;
    const Win* w = tx.md.find(hwnd);
    if (!w || !tx.md.left_button || w->maximised) return 0;
    // The loop measures from where the press was; a pointer that moved on meanwhile is
    // followed at once.
    tx.md.size_move = SizeMove{hwnd, code, point_of(lparam), w->rect, info.ptMinTrackSize};
    follow_size_move(tx);
    return 0;
}

}  // namespace kelvane::platform::standin::detail
