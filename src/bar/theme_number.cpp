/*
 * Turns a JSON theme value into a double by JavaScript's rules. theme_field_number drops absent
 * and null values and hands the rest to js_number, which picks a conversion by JSON type. Strings
 * are trimmed, then read as a prefixed integer or a decimal literal, while a one-element array
 * comes back to js_number through element_number. Unreadable input travels as NaN until
 * theme_field_number turns it, like infinity, into an empty optional.
 */
#include "bar/theme_number.hpp"

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace kelvane::bar {

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// JavaScript's white space and line terminators, which Number() trims.
bool js_space(char32_t c) {
    switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
    case 0xFEFF: return true;
    default: return c >= 0x2000 && c <= 0x200A;
    }
}

// Works by whole code points, since a space such as 0x3000 takes three bytes in UTF-8. The result
// is a view into the caller's text, which must outlive it.
std::string_view trim_js_space(std::string_view s) {
    std::size_t begin = 0;
    for (;;) {
        std::size_t pos = begin;
        bool valid = true;
        if (pos >= s.size()) break;
        const char32_t c = base::utf8_next(s, pos, valid);
        if (!valid || !js_space(c)) break;
        begin = pos;
    }
    std::size_t end = s.size();
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        bool valid = true;
        const char32_t c = base::utf8_next(s, pos, valid);
        if (!valid || !js_space(c)) break;
        end = start;
    }
    return s.substr(begin, end - begin);
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A digit at or above the radix voids the whole text, so "0b12" gives NaN. "0x1F" runs 1, then 1 *
// 16 + 15 = 31. Summing in a double lets long input round instead of overflowing an integer.
double radix_integer(std::string_view digits, int radix) {
    if (digits.empty()) return kNaN;
    double v = 0;
    for (char c : digits) {
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            return kNaN;
        if (d >= radix) return kNaN;
        v = v * radix + d;
    }
    return v;
}

// A StrDecimalLiteral: sign, then "Infinity" or digits with an optional fraction and
// exponent (at least one digit before or after the point).
double decimal_literal(std::string_view s) {
    std::size_t i = 0;
    bool negative = false;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
    const std::string_view rest = s.substr(i);
    if (rest == "Infinity")
        return negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    // The syntax is checked by hand because strtod alone would also take "inf", "nan", hexadecimal
    // floats and trailing text.
    std::size_t j = 0, int_digits = 0, frac_digits = 0;
    while (j < rest.size() && is_digit(rest[j])) ++j, ++int_digits;
    if (j < rest.size() && rest[j] == '.') {
        ++j;
        while (j < rest.size() && is_digit(rest[j])) ++j, ++frac_digits;
    }
    // Lets "5." and ".5" through but turns down "." and a bare sign.
    if (int_digits + frac_digits == 0) return kNaN;
    if (j < rest.size() && (rest[j] == 'e' || rest[j] == 'E')) {
        ++j;
        if (j < rest.size() && (rest[j] == '+' || rest[j] == '-')) ++j;
        std::size_t exp_digits = 0;
        while (j < rest.size() && is_digit(rest[j])) ++j, ++exp_digits;
        if (exp_digits == 0) return kNaN;
    }
    // Leftover characters void the text: "30px" is NaN, not 30.
    if (j != rest.size()) return kNaN;
    const std::string text(s);  // strtod wants a terminated string; the syntax is checked
    return std::strtod(text.c_str(), nullptr);
}

double string_number(std::string_view raw) {
    const std::string_view s = trim_js_space(raw);
    if (s.empty()) return 0;
    // The size test sends a bare "0x" to decimal_literal, which stops at the x and gives NaN.
    // "-0x10" ends the same way, since its first character is the sign.
    if (s.size() > 2 && s[0] == '0') {
        const char k = s[1];
        if (k == 'x' || k == 'X') return radix_integer(s.substr(2), 16);
        if (k == 'o' || k == 'O') return radix_integer(s.substr(2), 8);
        if (k == 'b' || k == 'B') return radix_integer(s.substr(2), 2);
    }
    return decimal_literal(s);
}

// Number() of an array element as its joined text would give, for a one-element array.
double element_number(const base::Json& v) {
    if (v.is_null()) return 0;                         // joins as ""
    if (v.is_boolean() || v.is_object()) return kNaN;  // "true", "[object Object]"
    return js_number(v);
}

}  // namespace

double js_number(const base::Json& v) {
    if (v.is_null()) return 0;
    if (v.is_boolean()) return v.get<bool>() ? 1 : 0;
    if (v.is_number()) return v.get<double>();
    if (v.is_string()) return string_number(v.get_ref<const std::string&>());
    if (v.is_array()) {
        if (v.empty()) return 0;
        if (v.size() > 1) return kNaN;  // the joined text holds a comma
        // Nesting unwraps one level per call, so [[30]] gives 30, but [true] is NaN although plain
        // true is 1.
        return element_number(v[0]);
    }
    return kNaN;
}

std::optional<double> theme_field_number(const base::Json* value) {
    if (!value || value->is_null()) return std::nullopt;
    const double n = js_number(*value);
    // A blank string or false converts to 0, which is finite and so counts as a set value.
    if (!std::isfinite(n)) return std::nullopt;
    return n;
}

}  // namespace kelvane::bar
