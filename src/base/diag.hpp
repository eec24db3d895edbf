#pragma once
#include <string_view>

namespace kelvane::base {

// Writes one diagnostic line "[tag] message" to the standard error stream.
void diag(std::string_view tag, std::string_view message);

}  // namespace kelvane::base
