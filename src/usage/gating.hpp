#pragma once
// What the usage widgets share: reading a service's date-time texts, and the rule that
// shows a widget only while one of the user's chosen applications runs.
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/json.hpp"

namespace kelvane::usage {

// Milliseconds since 1970-01-01T00:00:00 UTC of an ISO-8601 date-time text; 0 for a value
// that is not a string. Unreadable parts take their defaults; it never fails.
std::int64_t parse_iso_ms(const base::Json& value);

// The lower-cased executable names a widget's options ask to be gated on ("show": "app"
// with a non-empty "apps" list of strings), or nothing when the widget is not gated.
std::optional<std::vector<std::string>> gating_apps(const base::Json& options);

using ExeNames = std::unordered_set<std::string>;

// The lower-cased executable file names of every running process; empty when the process
// list cannot be read.
ExeNames running_exe_names();

// A gated widget is paused while none of its names runs; an ungated one never is.
bool is_paused(const std::optional<std::vector<std::string>>& apps, const ExeNames& running);

}  // namespace kelvane::usage
