#pragma once
// Lower-casing by the Unicode case mapping (full mapping, Unicode 14), for domain and
// process names that the network log compares and sorts.
#include <string>
#include <string_view>

namespace kelvane::monitors {

// Every code point replaced by its lower-case mapping; bytes that are not well-formed
// UTF-8 are kept as they are.
std::string unicode_lower(std::string_view text);

}  // namespace kelvane::monitors
