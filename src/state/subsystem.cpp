/*
 * Gathers the reactions and starters that the subsystems declare, puts them in the order of a list
 * of names, and describes this subsystem itself. Both ordered_ functions pair each item with its
 * owner's name and pass the pairs to in_order, which returns either the complete list or one text
 * with the mismatches joined by "; ".
 */
#include "state/subsystem.hpp"

#include <map>

#include "state/bar_css.hpp"
#include "state/settings_commands.hpp"

namespace kelvane::state {

namespace {

const char* stage_name(StartStage stage) {
    switch (stage) {
    case StartStage::AfterBarModes: return "after the bar modes";
    case StartStage::AfterDesktopIcons: return "after the desktop icons";
    case StartStage::Background: return "in the background";
    }
    return "?";
}

// `items` (name -> subsystem and item) in the order of `names`, or every mismatch.
template <class Item>
std::expected<std::vector<Item>, std::string> in_order(const std::vector<std::pair<std::string, Item>>& provided,
                                                       std::span<const std::string> names, const std::string& what) {
    // Points into `provided`, which outlives the map; for a name provided twice the first item
    // stays and the second is reported.
    std::map<std::string, const Item*> by_name;
    std::string errors;
    auto fail = [&](const std::string& line) { errors += (errors.empty() ? "" : "; ") + line; };
    for (const auto& [owner, item] : provided)
        if (!by_name.emplace(item.name, &item).second) fail(what + " " + item.name + " is provided twice");
    std::vector<Item> out;
    std::map<std::string, int> listed;
    for (const std::string& name : names) {
        // Testing for exactly 2 reports a repeated name once, however often it recurs. With a and
        // b provided and the order a, a, c, the errors are: a listed twice, c not provided, b
        // missing from the order.
        if (++listed[name] == 2) fail(what + " " + name + " is listed twice");
        auto it = by_name.find(name);
        if (it == by_name.end())
            fail(what + " " + name + " is listed but no subsystem provides it");
        else if (listed[name] == 1)
            out.push_back(*it->second);
    }
    for (const auto& [owner, item] : provided)
        if (!listed.contains(item.name)) fail(what + " " + item.name + " of " + owner + " is missing from the order");
    // One mismatch discards the whole list, so a caller does not get a partial order.
    if (!errors.empty()) return std::unexpected(errors);
    return out;
}

}  // namespace

std::expected<std::vector<SettingsReaction>, std::string> ordered_reactions(
    std::span<const Subsystem* const> subsystems, std::span<const std::string> names) {
    std::vector<std::pair<std::string, SettingsReaction>> provided;
    for (const Subsystem* s : subsystems)
        for (const SettingsReaction& r : s->settings_reactions) provided.emplace_back(s->name, r);
    return in_order(provided, names, "settings reaction");
}

std::expected<std::vector<Starter>, std::string> ordered_starters(std::span<const Subsystem* const> subsystems,
                                                                  StartStage stage,
                                                                  std::span<const std::string> names) {
    // Filtering by stage comes before the name check, so `names` must cover this stage alone: a
    // starter of another stage counts as not provided, and two stages may use the same name.
    std::vector<std::pair<std::string, Starter>> provided;
    for (const Subsystem* s : subsystems)
        for (const Starter& starter : s->starters)
            if (starter.stage == stage) provided.emplace_back(s->name, starter);
    return in_order(provided, names, std::string("starter ") + stage_name(stage) + ":");
}

// Built on the first call and shared afterwards. The starter name "bar_css" has to appear in the
// order given for the Background stage, or ordered_starters returns an error.
const Subsystem& subsystem() {
    static const Subsystem s{
        .name = "state",
        .register_commands = &register_settings_commands,
        .settings_reactions = {},
        .starters = {{StartStage::Background, "bar_css", [](const shell::ShellHandle& app) { start_bar_css(app); }}},
    };
    return s;
}

}  // namespace kelvane::state
