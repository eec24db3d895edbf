// The frame of windows built resizable and without decorations, on both backends (the
// stand-in here, Win32 under Wine): the sizing band answers the pointer with the edge and
// corner codes, the minimum inner size holds, and windows built not resizable never size.
#include <gtest/gtest.h>

#include <optional>

#include "platform/messages.hpp"
#include "platform/window.hpp"
#include "shell/app.hpp"
#include "shell/window.hpp"
#include "shell/window_frame.hpp"

namespace kelvane::shell {
namespace {

namespace pf = kelvane::platform;

pf::LPARAM at(int x, int y) {
    return static_cast<pf::LPARAM>((static_cast<std::uint32_t>(y & 0xFFFF) << 16) |
                                   static_cast<std::uint32_t>(x & 0xFFFF));
}

TEST(WindowFrame, TheBandAnswersEdgesAndCornersAndTheRestIsClient) {
    const pf::RECT w{100, 50, 500, 350};  // 400 x 300
    struct Case {
        int x, y;
        pf::LRESULT code;
    };
    const Case cases[] = {
        {100, 50, pf::HTTOPLEFT},     {107, 50, pf::HTTOPLEFT},      {100, 57, pf::HTTOPLEFT},
        {108, 50, pf::HTTOP},         {300, 53, pf::HTTOP},          {499, 50, pf::HTTOPRIGHT},
        {496, 200, pf::HTRIGHT},      {499, 349, pf::HTBOTTOMRIGHT}, {300, 346, pf::HTBOTTOM},
        {100, 349, pf::HTBOTTOMLEFT}, {103, 200, pf::HTLEFT},        {104, 200, pf::HTCLIENT},
        {300, 200, pf::HTCLIENT},     {495, 345, pf::HTCLIENT},      {99, 200, pf::HTNOWHERE},
        {500, 200, pf::HTNOWHERE},    {300, 350, pf::HTNOWHERE},
    };
    for (const auto& c : cases) EXPECT_EQ(frame_hit_test(w, {c.x, c.y}, 4), c.code) << c.x << "," << c.y;
    EXPECT_EQ(frame_hit_test(w, {100, 50}, 0), pf::HTCLIENT);
    // Negative coordinates: a monitor left of the primary.
    EXPECT_EQ(frame_hit_test(pf::RECT{-800, 0, -400, 300}, {-798, 150}, 4), pf::HTLEFT);

    EXPECT_EQ(frame_client_rect(w, 4), (pf::RECT{104, 54, 496, 346}));
    EXPECT_EQ(frame_client_rect(pf::RECT{0, 0, 6, 6}, 4), (pf::RECT{4, 4, 4, 4}));
    EXPECT_EQ(min_track_size(760, 480, pf::RECT{0, 0, 908, 628}, pf::RECT{0, 0, 900, 620}), (pf::POINT{768, 488}));

    EXPECT_EQ(resize_direction_code("SouthEast"), pf::HTBOTTOMRIGHT);
    EXPECT_EQ(resize_direction_code("West"), pf::HTLEFT);
    EXPECT_EQ(resize_direction_code("north"), std::nullopt);
    EXPECT_EQ(resize_direction_code(""), std::nullopt);
}

class FrameWindows : public ::testing::Test {
protected:
    void SetUp() override {
        AppConfig c;
        c.info = {"Kelvane", "0.1.0", "test.shell.frame"};
        c.args = {"kelvane"};
        auto built = App::build(std::move(c));
        ASSERT_TRUE(built) << built.error();
        app.emplace(std::move(*built));
    }
    void TearDown() override { app.reset(); }

    std::expected<Window, std::string> build(WindowBuilder b) { return b.build(app->handle()); }

    std::optional<App> app;
};

TEST_F(FrameWindows, AResizableUndecoratedWindowSizesFromItsBandAndKeepsItsMinimum) {
    auto w = build(WindowBuilder("settings")
                       .inner_size(400, 300)
                       .min_inner_size(320, 240)
                       .position(200, 150)
                       .decorations(false)
                       .resizable(true)
                       .visible(false));
    ASSERT_TRUE(w) << w.error();
    const pf::HWND h = *w->hwnd();
    const auto style = static_cast<pf::DWORD>(pf::GetWindowLongPtrW(h, pf::GWL_STYLE));
    EXPECT_EQ(style & pf::WS_CAPTION, 0u);
    EXPECT_NE(style & pf::WS_THICKFRAME, 0u);

    // The page gets the inner size it asked for; whatever lies around it is the band's.
    pf::RECT outer, client;
    ASSERT_TRUE(pf::GetWindowRect(h, outer));
    ASSERT_TRUE(pf::GetClientRect(h, client));
    EXPECT_EQ(client.width(), 400);
    EXPECT_EQ(client.height(), 300);

    const pf::RECT& o = outer;
    const int mx = (o.left + o.right) / 2, my = (o.top + o.bottom) / 2;
    struct Case {
        int x, y;
        pf::LRESULT code;
    };
    const Case cases[] = {
        {o.left, my, pf::HTLEFT},
        {o.right - 1, my, pf::HTRIGHT},
        {mx, o.top, pf::HTTOP},
        {mx, o.bottom - 1, pf::HTBOTTOM},
        {o.left, o.top, pf::HTTOPLEFT},
        {o.right - 1, o.top, pf::HTTOPRIGHT},
        {o.left, o.bottom - 1, pf::HTBOTTOMLEFT},
        {o.right - 1, o.bottom - 1, pf::HTBOTTOMRIGHT},
        {mx, my, pf::HTCLIENT},
        {o.left + 20, o.top + 20, pf::HTCLIENT},
    };
    for (const auto& c : cases)
        EXPECT_EQ(pf::SendMessageW(h, pf::WM_NCHITTEST, 0, at(c.x, c.y)), c.code) << c.x << "," << c.y;

    // Below the minimum the window stops at the minimum inner size.
    ASSERT_TRUE(pf::SetWindowPos(h, pf::HWND{}, o.left, o.top, 100, 80, pf::SWP_NOZORDER | pf::SWP_NOACTIVATE));
    ASSERT_TRUE(pf::GetClientRect(h, client));
    EXPECT_EQ(client.width(), 320);
    EXPECT_EQ(client.height(), 240);
    pf::MINMAXINFO info{};
    pf::SendMessageW(h, pf::WM_GETMINMAXINFO, 0, reinterpret_cast<pf::LPARAM>(&info));
    ASSERT_TRUE(pf::GetWindowRect(h, outer));
    EXPECT_EQ(info.ptMinTrackSize.x, outer.width());
    EXPECT_EQ(info.ptMinTrackSize.y, outer.height());
    // Above it, any size.
    ASSERT_TRUE(pf::SetWindowPos(h, pf::HWND{}, o.left, o.top, outer.width() + 50, outer.height() + 30,
                                 pf::SWP_NOZORDER | pf::SWP_NOACTIVATE));
    ASSERT_TRUE(pf::GetClientRect(h, client));
    EXPECT_EQ(client.width(), 370);
    EXPECT_EQ(client.height(), 270);
    EXPECT_TRUE(w->start_resize_dragging("SouthEast"));
    EXPECT_FALSE(w->start_resize_dragging("Sideways"));
}

TEST_F(FrameWindows, AWindowBuiltNotResizableIsClientToItsEdge) {
    auto w = build(
        WindowBuilder("popup").inner_size(300, 200).position(100, 100).decorations(false).resizable(false).visible(
            false));
    ASSERT_TRUE(w) << w.error();
    const pf::HWND h = *w->hwnd();
    EXPECT_EQ(pf::GetWindowLongPtrW(h, pf::GWL_STYLE) & pf::WS_THICKFRAME, 0);
    pf::RECT outer, client;
    ASSERT_TRUE(pf::GetWindowRect(h, outer));
    ASSERT_TRUE(pf::GetClientRect(h, client));
    EXPECT_EQ(outer.width(), client.width());
    for (const auto& [x, y] : {std::pair{outer.left, outer.top}, std::pair{outer.right - 1, outer.bottom - 1},
                               std::pair{outer.left, (outer.top + outer.bottom) / 2}})
        EXPECT_EQ(pf::SendMessageW(h, pf::WM_NCHITTEST, 0, at(x, y)), pf::HTCLIENT) << x << "," << y;
    auto refused = w->start_resize_dragging("East");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), "window popup is not resizable");
}

}  // namespace
}  // namespace kelvane::shell
