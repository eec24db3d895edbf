/*
 * Names monitors by where they stand and replaces the widget list of one monitor in the settings.
 * settings_monitors asks the shell for the monitors and the primary one, has name_monitors label
 * and order them, and turns the result into JSON. settings_widgets works on a loaded copy of the
 * record: it compares, checks the nesting, then saves. The two paths share no state.
 */
#include "state/monitor_list.hpp"

#include <algorithm>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "state/settings_file.hpp"

namespace kelvane::state {

std::string monitor_key(int x, int y) { return std::to_string(x) + "," + std::to_string(y); }

std::vector<SettingsMonitor> name_monitors(const std::vector<shell::MonitorInfo>& monitors,
                                           const shell::MonitorInfo& primary) {
    // Wide enough that the sums of 32-bit coordinates cannot overflow.
    const std::int64_t px = primary.position.x, py = primary.position.y;
    const std::int64_t pw = primary.size.width, ph = primary.size.height;
    std::vector<SettingsMonitor> out;
    out.reserve(monitors.size());
    for (const auto& m : monitors) {
        const std::int64_t x = m.position.x, y = m.position.y, h = m.size.height;
        SettingsMonitor e;
        e.key = std::to_string(m.position.x) + "," + std::to_string(m.position.y);
        e.width = static_cast<unsigned>(m.size.width);
        e.height = static_cast<unsigned>(m.size.height);
        // The primary monitor is known by its corner alone. The order of the other tests matters:
        // a monitor wholly below or above the primary one is named so whatever its x, and only one
        // that overlaps its vertical span is told left from right. With a primary of 1920x1080 at
        // 0,0, a monitor at 1920,1080 is the lower one (1080 >= 0 + 1080), while one at 1920,500
        // is the right one.
        if (x == px && y == py) {
            e.name = "Основной монитор";
            e.primary = true;
        } else if (y >= py + ph) {
            e.name = "Нижний монитор";
        } else if (y + h <= py) {
            e.name = "Верхний монитор";
        } else if (x < px + pw) {
            e.name = "Левый монитор";
        } else {
            e.name = "Правый монитор";
        }
        out.push_back(std::move(e));
    }
    std::stable_partition(out.begin(), out.end(), [](const SettingsMonitor& e) { return e.primary; });
    return out;
}

base::OrderedJson settings_monitors(const shell::ShellHandle& app) {
    auto monitors = app.monitors();
    std::vector<shell::MonitorInfo> list = monitors ? std::move(*monitors) : std::vector<shell::MonitorInfo>{};
    base::OrderedJson out = base::OrderedJson::array();
    // Leaving here on an empty list also keeps list.front() below valid when the primary monitor
    // is unknown.
    if (list.empty()) return out;
    auto primary = app.primary_monitor();
    for (const auto& e : name_monitors(list, primary ? *primary : list.front())) {
        // Members in the order the Settings view documents them.
        base::OrderedJson entry = base::OrderedJson::object();
        entry["key"] = e.key;
        entry["name"] = e.name;
        entry["width"] = e.width;
        entry["height"] = e.height;
        entry["primary"] = e.primary;
        out.push_back(std::move(entry));
    }
    return out;
}

std::expected<void, std::string> settings_widgets(const shell::ShellHandle& app, const std::string& mon,
                                                  const std::vector<base::Json>& list) {
    Settings s = settings_load();
    // The sizes are compared first because this form of std::equal reads as many stored elements
    // as `list` has. A monitor with no entry yet goes on even when `list` is empty, and gets an
    // empty entry.
    if (auto it = s.widgets.find(mon); it != s.widgets.end() && it->second.size() == list.size() &&
                                       std::equal(list.begin(), list.end(), it->second.begin(), base::json_equal))
        return {};
    // In the file an element stands at level 4 (the record, widgets, the list); what the
    // reader would refuse is not written.
    for (const base::Json& e : list)
        if (base::json_deeper_than(e, base::json_max_level - 4)) return std::unexpected(settings_too_deep_text());
    s.widgets[mon].assign(list.begin(), list.end());
    if (auto saved = settings_save(app, s); !saved) return std::unexpected(settings_not_saved_text(saved.error()));
    return {};
}

std::string settings_not_saved_text(std::string_view error) {
    return "Не удалось сохранить настройки в файл: " + std::string(error);
}

}  // namespace kelvane::state
