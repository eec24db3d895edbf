#pragma once
// UTF-8 <-> UTF-16 for the backends. Invalid input never fails: bad UTF-8 sequences and
// unpaired surrogates become U+FFFD.
#include <string>
#include <string_view>

namespace kelvane::platform::detail {

std::u16string utf8_to_utf16(std::string_view text);
std::string utf16_to_utf8(std::u16string_view text);
// The text as a Win32 call with a buffer of `buffer_units` UTF-16 units would return it.
std::string truncate_utf16(std::string_view text, int buffer_units);
// ASCII case folding, as Windows compares class names, registry keys and message names.
std::string ascii_lower(std::string_view text);
bool iequals(std::string_view a, std::string_view b);

}  // namespace kelvane::platform::detail
