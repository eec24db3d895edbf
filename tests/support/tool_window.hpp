#pragma once
// What every resizable, frameless tool window of the program shares, checked once: a drag
// below its least size is held at that size, and its web view loads the app page,
// transparent, with the browser switches every view gets.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "platform/window.hpp"
#include "support/fake_host.hpp"

namespace kelvane::testsupport {

// Sizes `h` to 300 x 200 where it stands and expects it held at `width` x `height`.
inline void expect_least_size(platform::HWND h, int width, int height) {
    namespace pf = platform;
    pf::RECT rc;
    ASSERT_TRUE(pf::GetWindowRect(h, rc));
    pf::SetWindowPos(h, {}, rc.left, rc.top, 300, 200, pf::SWP_NOZORDER | pf::SWP_NOACTIVATE);
    ASSERT_TRUE(pf::GetWindowRect(h, rc));
    EXPECT_EQ(rc.width(), width);
    EXPECT_EQ(rc.height(), height);
}

inline void expect_app_view(const FakeHost& host, const std::string& label) {
    auto view = host.view(label);
    ASSERT_TRUE(view) << label;
    EXPECT_EQ(view->options.page, "index.html");
    EXPECT_TRUE(view->options.transparent);
    EXPECT_THAT(view->options.browser_args,
                ::testing::ElementsAre(
                    "--disable-features=msWebOOUI,msPdfOOUI,msSmartScreenProtection,CalculateNativeWinOcclusion",
                    "--disable-backgrounding-occluded-windows", "--disable-renderer-backgrounding"));
}

}  // namespace kelvane::testsupport
