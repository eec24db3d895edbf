#pragma once
// The program starts with Windows through one value in the current user's Run key.
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::core {

inline constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kAutostartValue = "Kelvane";

// On: the value holds the running program's full path in double quotes (REG_SZ); off: the
// value is deleted. Every failure is silent.
void sync_autostart(bool enabled);

// The same with the executable's path from `exe_path` (nothing: write nothing).
void sync_autostart_with(bool enabled, const std::function<std::optional<std::string>()>& exe_path);

}  // namespace kelvane::core
