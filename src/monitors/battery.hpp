#pragma once
// The battery helper's two files (its devices' state and charge history), handed to the
// web UI as they are.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kelvane::monitors {

// The whole file as UTF-8 text without its leading byte order marks; nothing when it is
// missing, unreadable or not valid UTF-8.
std::optional<std::string> read_text_file(const std::filesystem::path& folder, std::string_view name);

// %LOCALAPPDATA%\ruru-hid ("ruru-hid" below the working folder when LOCALAPPDATA is unset).
std::filesystem::path battery_folder();

struct BatteryFiles {
    std::optional<std::string> state;
    std::optional<std::string> history;
};
BatteryFiles battery_files();
// {"state": ..., "history": ...} in this order.
base::OrderedJson battery_files_json(const BatteryFiles& files);

}  // namespace kelvane::monitors
