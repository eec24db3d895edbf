#pragma once
// The data folder and the settings file: one cached record per process, handed out as
// copies, saved through a temporary file and a rename, published as the topic "settings".
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/handle.hpp"
#include "state/settings.hpp"

namespace kelvane::state {

// %APPDATA%\Kelvane (the temporary folder when APPDATA is unset), fixed at the first
// call. An old Corvalt folder beside it is taken over by a rename when Kelvane does not
// exist yet; if that rename fails, Corvalt is the data folder for the run.
std::filesystem::path data_dir();

std::filesystem::path settings_path();

// A copy of the cached record; the first call reads settings.json. A missing, unreadable
// (anything but a regular file included) or refused file gives the defaults; an existing
// unreadable file is set aside by the first save. Cheap and free of contention: each
// thread copies from its own copy of the current record, renewed after a save.
Settings settings_load();

// The current record, shared and never modified (a save installs a new one). For
// readers that want no copy at all.
std::shared_ptr<const Settings> settings_snapshot();

// The current record in its JSON form with the members in the file's order (what
// settings_get replies), written once per record: every change of the record makes a new one.
std::shared_ptr<const std::string> settings_text();

// Makes `s` the current record, writes settings.json (settings.tmp, then a rename) and
// publishes "settings". Returns an error text when the file was not replaced; the cache
// and the topic hold the new record either way. A failure is also written as a
// "[settings]" diagnostic line.
std::expected<void, std::string> settings_save(const shell::ShellHandle& shell, const Settings& s);

// Folds the legacy bar_autohide and bar_off into bar_mode for the given monitors and
// drops both. Existing bar_mode entries are kept.
Settings migrate_bar_settings(Settings s, const std::vector<std::string>& monitor_keys);

// Start-up: loads the settings; with legacy keys present saves the migrated record,
// otherwise only publishes the record under "settings". `monitor_keys` are the
// MonitorKeys of the bar windows, in registry order.
void publish_or_migrate_settings(const shell::ShellHandle& shell, const std::vector<std::string>& monitor_keys);

namespace detail {
// Forgets the data folder and the cached record, as in a new process.
void reset_for_tests();
// Forces the file name under which an unreadable settings.json is set aside (nothing:
// the usual time-stamped name).
void set_aside_name_for_tests(std::optional<std::string> name);
}  // namespace detail

}  // namespace kelvane::state
