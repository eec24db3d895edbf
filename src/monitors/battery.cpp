#include "monitors/battery.hpp"

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/text.hpp"

namespace kelvane::monitors {

std::optional<std::string> read_text_file(const std::filesystem::path& folder, std::string_view name) {
    auto bytes = base::read_file(folder / base::path_from_utf8(name));
    if (!bytes) return std::nullopt;
    std::string_view text(*bytes);
    if (!base::is_valid_utf8(text)) return std::nullopt;
    constexpr std::string_view kBom = "\xEF\xBB\xBF";
    std::size_t start = 0;
    while (text.substr(start).starts_with(kBom)) start += kBom.size();
    return std::string(text.substr(start));
}

std::filesystem::path battery_folder() {
    return base::path_from_utf8(base::env_get("LOCALAPPDATA").value_or(std::string())) / "ruru-hid";
}

BatteryFiles battery_files() {
    const auto folder = battery_folder();
    BatteryFiles files;
    files.state = read_text_file(folder, "state.json");
    files.history = read_text_file(folder, "history.csv");
    return files;
}

base::OrderedJson battery_files_json(const BatteryFiles& files) {
    base::OrderedJson o = base::OrderedJson::object();
    o["state"] = files.state ? base::OrderedJson(*files.state) : base::OrderedJson(nullptr);
    o["history"] = files.history ? base::OrderedJson(*files.history) : base::OrderedJson(nullptr);
    return o;
}

}  // namespace kelvane::monitors
