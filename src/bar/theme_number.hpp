#pragma once
// The numeric reading of a bar theme field, the same on both sides of the bar: the page
// reads a field with JavaScript's Number conversion, so the native side does too, or a
// height stored as the text "30" would size the window at 40 while the page draws 30.
#include <optional>

#include "base/json.hpp"

namespace kelvane::bar {

// JavaScript's Number(value) for a JSON value: numbers as they are, booleans 0 and 1,
// strings as numeric literals (blanks around them ignored, empty text 0, 0x/0o/0b
// integers, "Infinity"), arrays through their joined text ([] 0, [30] 30), objects NaN.
double js_number(const base::Json& value);

// A theme field as the theme reads it: absent (nullptr) or null, or a conversion that is
// not finite, give nothing (the field's default applies).
std::optional<double> theme_field_number(const base::Json* value);

}  // namespace kelvane::bar
