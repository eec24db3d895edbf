#pragma once
// The launcher panel's programs: always a terminal, and the code editor when its
// command-line launcher (code.cmd) is on the search path.
#include <expected>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kelvane::bar {

// The editor's display name from the folder its code.cmd is in.
std::string code_editor_name(std::string_view code_cmd_path);

// Command home_apps: [{id, name}] in that key order.
base::OrderedJson home_apps();

// Command home_run: starts the entry without waiting; the system's error text when it
// cannot start, "unknown <id>" for any other id.
std::expected<void, std::string> home_run(std::string_view id);

}  // namespace kelvane::bar
