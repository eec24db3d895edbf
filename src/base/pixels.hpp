#pragma once
// Logical pixels (what pages and settings speak) to physical ones (what windows are placed
// in), one rounding for every window the program places.
#include <cmath>
#include <cstdint>
#include <limits>

namespace kelvane::base {

// logical x scale to the nearest integer, halves away from zero, saturated to 32 bits;
// NaN gives 0.
inline std::int32_t to_physical_pixels(double logical, double scale) {
    const double v = std::round(logical * scale);
    if (std::isnan(v)) return 0;
    if (v <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
        return std::numeric_limits<std::int32_t>::min();
    if (v >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(v);
}

}  // namespace kelvane::base
