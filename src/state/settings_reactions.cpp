/*
 * Holds the reaction table as a shared pointer to a constant vector, so a run keeps the table it
 * fetched at its start even when set_settings_reactions swaps in another meanwhile.
 */
#include "state/settings_reactions.hpp"

#include <memory>

#include "base/guarded.hpp"
#include "state/settings.hpp"

namespace kelvane::state {

namespace {

using Table = std::shared_ptr<const std::vector<SettingsReaction>>;

base::Guarded<Table>& table() {
    static base::Guarded<Table> t;
    return t;
}

}  // namespace

void set_settings_reactions(std::vector<SettingsReaction> reactions) {
    table().set(std::make_shared<const std::vector<SettingsReaction>>(std::move(reactions)));
}

void run_settings_reactions(const shell::ShellHandle& app, const Settings& old, const Settings& now) {
    const Table reactions = table().get();
    // Null before the first set; an empty table is non-null and simply loops zero times.
    if (!reactions) return;
    for (const SettingsReaction& r : *reactions)
        if (r.when && r.call && r.when(old, now)) r.call(app, old, now);
}

}  // namespace kelvane::state
