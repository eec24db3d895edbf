/*
 * Gives out the current settings and applies a patch by merging it into their JSON form, reading
 * that back as a record, saving it and running the reactions.
 */
#include "state/settings_commands.hpp"

#include <nlohmann/json.hpp>

#include "state/hub.hpp"
#include "state/monitor_list.hpp"
#include "state/settings.hpp"
#include "state/settings_file.hpp"
#include "state/settings_reactions.hpp"

namespace kelvane::state {

using base::Json;

base::OrderedJson settings_get() { return settings_to_ordered_json(*settings_snapshot()); }

std::expected<void, std::string> settings_set(const shell::ShellHandle& app, const Json& patch) {
    const Settings old = settings_load();
    Json current = settings_to_json(old);
    // Top-level members only: a patch of widget_opts replaces all widget options.
    if (patch.is_object())
        for (const auto& [key, value] : patch.items()) current[key] = value;
    auto read = settings_from_json(current);
    if (!read) return std::unexpected(read.error());
    const Settings& now = *read;
    // The JSON form lacks the legacy members, so while `old` still holds one, even an empty patch
    // counts as a change.
    if (now == old) return {};
    const auto saved = settings_save(app, now);
    // Runs before the save result is looked at: the change takes effect even if the file could not
    // be written.
    run_settings_reactions(app, old, now);
    if (!saved) return std::unexpected(settings_not_saved_text(saved.error()));
    return {};
}

}  // namespace kelvane::state
