#pragma once
// The connected monitors as the Settings view lists them (MonitorKey, a Russian name from
// the position relative to the primary monitor, size), and the widget placements of one
// monitor.
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "shell/handle.hpp"
#include "shell/types.hpp"

namespace kelvane::state {

// MonitorKey: "x,y" of a monitor's top-left corner in physical pixels.
std::string monitor_key(int x, int y);

struct SettingsMonitor {
    std::string key;   // MonitorKey
    std::string name;  // "Основной монитор", "Нижний монитор", ...
    unsigned width = 0;
    unsigned height = 0;
    bool primary = false;
    bool operator==(const SettingsMonitor&) const = default;
};

// Names every monitor by its place relative to `primary` and puts the primary one first
// (the others keep their order). An empty list gives an empty list.
std::vector<SettingsMonitor> name_monitors(const std::vector<shell::MonitorInfo>& monitors,
                                           const shell::MonitorInfo& primary);

// The shell's monitors, named; the first monitor stands in for an unknown primary one.
// Never fails: a failed listing gives an empty array.
base::OrderedJson settings_monitors(const shell::ShellHandle& app);

// Replaces the placement list of monitor `mon` in `widgets` and saves; nothing happens when
// the stored list is already equal. A save whose file could not be written is reported.
std::expected<void, std::string> settings_widgets(const shell::ShellHandle& app, const std::string& mon,
                                                  const std::vector<base::Json>& list);

// The reply text of a save whose file was not replaced; the change is in effect meanwhile.
std::string settings_not_saved_text(std::string_view error);

}  // namespace kelvane::state
