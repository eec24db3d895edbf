#include <gtest/gtest.h>

#include "setup/setup_main.hpp"

namespace kelvane::setup {
namespace {

TEST(SetupWindow, BigIconIsTwiceTheIconWidthOfAtLeast32) {
    const std::pair<int, int> cases[] = {{32, 64}, {48, 96}, {40, 80}, {33, 66}, {20, 64}, {0, 64}, {-5, 64}};
    for (auto [metric, size] : cases) EXPECT_EQ(big_icon_size(metric), size) << metric;
}

TEST(SetupWindow, IsTheHiddenUndecoratedMainWindow) {
    const auto folder = webview_data_folder();
    EXPECT_EQ(folder.filename(), "kelvane-setup-webview");
    const auto builder = setup_window(folder);
    const auto& o = builder.options();
    EXPECT_EQ(o.label, "main");
    EXPECT_EQ(o.page, "index.html");
    EXPECT_EQ(o.title, "Установка Kelvane");
    ASSERT_TRUE(o.inner_size);
    EXPECT_EQ(o.inner_size->width, 1000);
    EXPECT_EQ(o.inner_size->height, 640);
    EXPECT_FALSE(o.resizable);
    EXPECT_FALSE(o.decorations);
    EXPECT_FALSE(o.visible);
    EXPECT_FALSE(o.transparent);
    ASSERT_TRUE(o.background_color);
    EXPECT_EQ(*o.background_color, (shell::Rgba{8, 8, 12, 255}));
    EXPECT_EQ(o.user_data_folder, folder.string());
}

}  // namespace
}  // namespace kelvane::setup
