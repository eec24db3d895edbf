// The bar's theme numbers, read from the table of cases the page's theme tests share.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include <nlohmann/json.hpp>

#include "bar/app_bars.hpp"
#include "bar/theme_number.hpp"
#include "state/settings_file.hpp"

namespace kelvane::bar {
namespace {

using nlohmann::json;

TEST(BarThemeNumbers, WindowMetricsFollowTheSharedTable) {
    std::ifstream in(KELVANE_TEST_DIR "/../fixtures/bar-height-cases.json");
    ASSERT_TRUE(in) << "fixture missing";
    const json table = json::parse(in);
    ASSERT_FALSE(table["cases"].empty());
    for (const auto& c : table["cases"]) {
        state::Settings s = state::settings_default();
        s.bar_theme = c["bar_theme"];
        const BarMetrics m = bar_metrics(s);
        const std::string name = c["name"];
        EXPECT_DOUBLE_EQ(m.height, c["height"].get<double>()) << name;
        EXPECT_DOUBLE_EQ(m.top, c["top"].get<double>()) << name;
        EXPECT_DOUBLE_EQ(m.side, c["side"].get<double>()) << name;
    }
}

TEST(BarThemeNumbers, ConvertLikeJavaScriptNumber) {
    struct Case {
        json value;
        double expected;  // NaN: not a number
    };
    const double nan = std::nan("");
    const Case cases[] = {
        {"12", 12},
        {"-12.5", -12.5},
        {"+.5", 0.5},
        {"5.", 5},
        {"1E2", 100},
        {"0b101", 5},
        {"0o17", 15},
        {"0X1f", 31},
        {"-0x10", nan},
        {"0x", nan},
        {"1e", nan},
        {".", nan},
        {"12abc", nan},
        {"\u00a012\u3000", 12},
        {"\t\n", 0},
        {"-Infinity", -INFINITY},
        {"infinity", nan},
        {json::array({json::array({"7"})}), 7},
        {json::array({nullptr}), 0},
        {json::array({true}), nan},
        {json(3u), 3},
        {json(-4), -4},
    };
    for (const auto& c : cases) {
        const double got = js_number(c.value);
        if (std::isnan(c.expected))
            EXPECT_TRUE(std::isnan(got)) << c.value.dump();
        else
            EXPECT_EQ(got, c.expected) << c.value.dump();
    }
}

}  // namespace
}  // namespace kelvane::bar
