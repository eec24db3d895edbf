// The stand-in's move and size loop: a press on a window's frame (as its WM_NCHITTEST
// answers) or a WM_NCLBUTTONDOWN with an edge code sizes it while the left button is down,
// never below WM_GETMINMAXINFO's minimum, and only a window with a sizing frame.
#include <gtest/gtest.h>

#include "platform/messages.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/window.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

using standin::detail::size_move_rect;
using standin::detail::SizeMove;

LPARAM at(int x, int y) {
    return static_cast<LPARAM>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) | static_cast<std::uint32_t>(x & 0xFFFF));
}

TEST(SizeMoveRect, EdgesFollowThePointerAndStopAtTheMinimum) {
    const RECT start{100, 100, 500, 400};
    struct Case {
        LRESULT code;
        POINT to;
        RECT want;
    };
    const Case cases[] = {
        {HTRIGHT, {350, 260}, {100, 100, 550, 400}},   {HTLEFT, {-40, 0}, {-240, 100, 500, 400}},
        {HTLEFT, {450, 0}, {200, 100, 500, 400}},      {HTBOTTOMRIGHT, {330, 330}, {100, 100, 530, 480}},
        {HTTOPLEFT, {450, 400}, {200, 200, 500, 400}}, {HTTOP, {300, 500}, {100, 200, 500, 400}},
        {HTCAPTION, {310, 290}, {110, 140, 510, 440}}, {HTBOTTOMLEFT, {290, 240}, {90, 100, 500, 390}},
    };
    for (const auto& c : cases) {
        const SizeMove loop{HWND{}, c.code, POINT{300, 250}, start, POINT{300, 200}};
        EXPECT_EQ(size_move_rect(loop, c.to), c.want) << "code " << c.code;
    }
}

class SizeLoop : public Sim {
protected:
    HWND make(DWORD style) {
        return CreateWindowExW(0, "KelvaneSizeTest", "", style, 100, 100, 400, 300, HWND{},
                               [](HWND h, UINT m, WPARAM w, LPARAM l) -> LRESULT {
                                   if (m == WM_NCHITTEST) {
                                       RECT r;
                                       GetWindowRect(h, r);
                                       if (static_cast<std::int16_t>(l & 0xFFFF) >= r.right - 4) return HTRIGHT;
                                   }
                                   if (m == WM_GETMINMAXINFO) {
                                       reinterpret_cast<MINMAXINFO*>(l)->ptMinTrackSize = POINT{250, 200};
                                       return 0;
                                   }
                                   return DefWindowProcW(h, m, w, l);
                               });
    }
    static RECT rect(HWND h) {
        RECT r;
        GetWindowRect(h, r);
        return r;
    }
    static void press(bool left) {
        standin::set_mouse_buttons(left, false);
        pump();
    }
    static void move(int x, int y) {
        standin::move_pointer({x, y});
        pump();
    }
};

TEST_F(SizeLoop, APressOnTheFrameSizesUntilTheButtonComesUp) {
    const HWND h = make(WS_POPUP | WS_THICKFRAME | WS_VISIBLE);
    ShowWindow(h, SW_SHOW);
    move(498, 200);
    press(true);
    move(560, 260);
    EXPECT_EQ(rect(h), (RECT{100, 100, 562, 400}));
    move(200, 260);  // far left: the minimum holds
    EXPECT_EQ(rect(h), (RECT{100, 100, 350, 400}));
    press(false);
    move(600, 260);
    EXPECT_EQ(rect(h), (RECT{100, 100, 350, 400}));

    // Inside the window a press sizes nothing.
    move(200, 200);
    press(true);
    move(260, 260);
    press(false);
    EXPECT_EQ(rect(h), (RECT{100, 100, 350, 400}));
}

TEST_F(SizeLoop, AnEdgeCodeStartsTheLoopOnlyWhileTheButtonIsDownAndOnlyWithASizingFrame) {
    const HWND sized = make(WS_POPUP | WS_THICKFRAME);
    const HWND fixed = make(WS_POPUP);
    ShowWindow(sized, SW_SHOW);
    ShowWindow(fixed, SW_SHOW);
    move(300, 399);
    // Button up: nothing starts.
    SendMessageW(sized, WM_NCLBUTTONDOWN, HTBOTTOM, at(300, 399));
    move(300, 450);
    EXPECT_EQ(rect(sized), (RECT{100, 100, 500, 400}));

    press(true);
    SendMessageW(fixed, WM_NCLBUTTONDOWN, HTBOTTOM, at(300, 450));
    move(300, 480);
    EXPECT_EQ(rect(fixed), (RECT{100, 100, 500, 400}));
    press(false);

    // From where the press was, also when the pointer moved on before the loop began.
    move(300, 400);
    press(true);
    move(300, 420);
    SendMessageW(sized, WM_NCLBUTTONDOWN, HTBOTTOM, at(300, 400));
    pump();
    EXPECT_EQ(rect(sized), (RECT{100, 100, 500, 420}));
    move(300, 470);
    EXPECT_EQ(rect(sized), (RECT{100, 100, 500, 470}));
    press(false);
}

}  // namespace
}  // namespace kelvane::platform::testing
