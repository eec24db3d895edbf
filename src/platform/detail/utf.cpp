/*
 * Text helpers for the backends: conversions, ASCII comparison and folding, and cutting text to a
 * Win32 buffer's size.
 */
#include "platform/detail/utf.hpp"

#include <cstdint>

#include "base/text.hpp"

namespace kelvane::platform::detail {

// The conversions themselves are the base library's; this header keeps the backends'
// names for them.
std::u16string utf8_to_utf16(std::string_view text) { return base::utf8_to_utf16(text); }
std::string utf16_to_utf8(std::u16string_view text) { return base::utf16_to_utf8(text); }
bool iequals(std::string_view a, std::string_view b) { return base::ascii_iequals(a, b); }

std::string truncate_utf16(std::string_view text, int buffer_units) {
    // One unit is kept for the NUL, so sizes of 1 or less hold no text.
    if (buffer_units <= 1) return {};
    auto w = utf8_to_utf16(text);
    // A buffer of 4 keeps 3 units; a surrogate pair cut in half comes back as U+FFFD.
    if (w.size() > static_cast<std::size_t>(buffer_units - 1)) w.resize(buffer_units - 1);
    return utf16_to_utf8(w);
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

}  // namespace kelvane::platform::detail
