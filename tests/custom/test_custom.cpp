// The custom widgets' own reaction: which settings changes restart the command widgets.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "custom/subsystem.hpp"
#include "state/settings.hpp"

namespace kelvane::custom {
namespace {

using nlohmann::json;

// A reaction is found by name among the subsystem's settings reactions, and its predicate is given
// pairs of settings records. Both records of a pair start as the defaults with a few members
// replaced and go through the JSON reader, so the predicate sees settings as the reader builds
// them. A name without a match throws, which fails the test.
const state::SettingsReaction& reaction(const std::string& name) {
    for (const auto& r : subsystem().settings_reactions)
        if (r.name == name) return r;
    throw std::runtime_error("no reaction " + name);
}

struct TriggerCase {
    const char* name;
    json before;  // members of the record before
    json after;   // and after
    bool fires;
};

TEST(CustomSubsystem, CustomItemsOrBarItemsAndNothingElseRestartTheWidgets) {
    const TriggerCase cases[] = {
        {"same",
         {{"custom_items", json::array({{{"id", "a"}}})}},
         {{"custom_items", json::array({{{"id", "a"}}})}},
         false},
        {"an item added", {{"custom_items", json::array()}}, {{"custom_items", json::array({{{"id", "a"}}})}}, true},
        {"bar items", {{"bar_items", nullptr}}, {{"bar_items", {{"left", {"clock"}}}}}, true},
        // 1 and 1.0 differ, as the page would see them.
        {"number kind", {{"custom_items", json::array({1})}}, {{"custom_items", json::array({1.0})}}, true},
        {"another member", {{"accent", "sky"}}, {{"accent", "rose"}}, false},
    };
    const auto& r = reaction("custom_items");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto read = [](const json& patch) {
            json j = state::settings_to_json(state::settings_default());
            // A patch replaces whole top-level members and merges nothing inside them; members it
            // does not name keep their defaults on both sides.
            for (const auto& [k, v] : patch.items()) j[k] = v;
            auto s = state::settings_from_json(j);
            // A patch the reader rejects fails here with the reader's message; the defaults
            // returned next merely let the remaining rows run.
            EXPECT_TRUE(s) << s.error();
            return s.value_or(state::settings_default());
        };
        EXPECT_EQ(r.when(read(c.before), read(c.after)), c.fires);
    }
}

}  // namespace
}  // namespace kelvane::custom
