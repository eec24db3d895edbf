#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::base {

// The value of an environment variable as UTF-8, or nothing when it is not set.
std::optional<std::string> env_get(std::string_view name);

// The user's temporary folder (empty if the system cannot name one).
std::filesystem::path temp_dir();

}  // namespace kelvane::base
