#pragma once
// The settings record: what the user configured, as read from settings.json and
// published as the topic "settings". Ten members hold JSON values that the record keeps
// exactly as read; the others are typed, and one mistyped member refuses the whole input.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace kelvane::state {

// Copies share the JSON values (base::SharedJson), so a copy of the record costs a few
// reference counts and the two small maps, however large the values are. Each copy
// still behaves as an independent value.
struct Settings {
    bool desk_icons = true;
    bool autostart = true;
    base::SharedJson folder_look = base::SharedJson::empty_object();
    // MonitorKey -> BarMode text, kept as stored (an unknown text means "auto" to its readers).
    std::map<std::string, std::string> bar_mode;
    // Legacy: read for the start-up migration only, never written.
    std::optional<bool> bar_autohide;
    std::optional<std::vector<std::string>> bar_off;
    // MonitorKey -> the desktop widgets placed on that monitor, elements stored unchanged.
    std::map<std::string, std::vector<base::SharedJson>> widgets;
    base::SharedJson widget_opts = base::SharedJson::empty_object();
    std::string widget_look = "glass";
    base::SharedJson bar_items = nullptr;
    std::string accent = "sky";
    std::string bar_style = "islands";
    base::SharedJson bar_theme = base::SharedJson::empty_object();
    base::SharedJson bar_presets = base::SharedJson::empty_array();
    base::SharedJson custom_items = base::SharedJson::empty_array();
    base::SharedJson codex = base::SharedJson::empty_object();
    base::SharedJson opencode = base::SharedJson::empty_object();
    base::SharedJson services = base::SharedJson::empty_object();
    base::SharedJson claude = base::SharedJson::empty_object();
};

// All 19 members, legacy ones included; JSON values compare as base::json_equal does.
bool operator==(const Settings& a, const Settings& b);

Settings settings_default();

// Reads the bytes of a settings file. Errors end in " at line N column M".
std::expected<Settings, std::string> settings_from_text(std::string_view bytes);

// The message of both readers for a value nested as deep as the file reader refuses.
std::string settings_too_deep_text();

// Reads a JSON value (the current JSON form with a patch applied). Errors carry no place.
// A value that settings_from_text would refuse once written (nested too deeply) is
// refused here too.
std::expected<Settings, std::string> settings_from_json(const base::Json& value);

// The JSON form: the 17 written members, legacy ones never.
base::Json settings_to_json(const Settings& s);

// The same members in the file's order (for settings_get); the values inside keep the
// model's sorted objects, as the file does.
base::OrderedJson settings_to_ordered_json(const Settings& s);

// The text of settings.json: pretty layout, members in declared order.
std::string settings_file_text(const Settings& s);

}  // namespace kelvane::state
