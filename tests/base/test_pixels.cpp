#include <cmath>
#include <cstdint>
#include <limits>

#include <gtest/gtest.h>

#include "base/pixels.hpp"

namespace kelvane::base {
namespace {

TEST(ToPhysicalPixels, RoundsHalvesAwayFromZeroSaturatesAndMapsNaNToZero) {
    constexpr auto kMax = std::numeric_limits<std::int32_t>::max();
    constexpr auto kMin = std::numeric_limits<std::int32_t>::min();
    struct Case {
        double logical, scale;
        std::int32_t physical;
    };
    const Case cases[] = {
        {44, 1.5, 66},          {5, 1.25, 6},  // 6.25
        {40, 1.25, 50},         {2.5, 1.0, 3},
        {-2.5, 1.0, -3},        {0.5, 1.0, 1},
        {std::nan(""), 1.0, 0}, {1e12, 1.0, kMax},
        {-1e12, 1.0, kMin},     {1e20, 1.0, kMax},
        {-1e20, 1.0, kMin},     {std::numeric_limits<double>::infinity(), 1.0, kMax},
    };
    for (const Case& c : cases)
        EXPECT_EQ(to_physical_pixels(c.logical, c.scale), c.physical) << c.logical << " x " << c.scale;
}

}  // namespace
}  // namespace kelvane::base
