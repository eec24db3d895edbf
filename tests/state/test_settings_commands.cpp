#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/settings.hpp"
#include "state/settings_commands.hpp"
#include "state/settings_file.hpp"
#include "support.hpp"

namespace kelvane::test {
namespace {

using nlohmann::json;

TEST(SettingsGet, RepliesTheWrittenMembersOfTheCurrentRecord) {
    state::detail::reset_for_tests();
    TempDir root;
    EnvGuard appdata("APPDATA");
    appdata.set(base::path_to_utf8(root.path()));
    const auto ordered = state::settings_get();
    const json got = json::parse(ordered.dump());
    EXPECT_EQ(got, state::settings_to_json(state::settings_default()));
    EXPECT_EQ(got.size(), 17u);
    EXPECT_FALSE(got.contains("bar_autohide"));
    // The members in the file's order; the values inside stay sorted as in the file.
    std::vector<std::string> keys;
    for (const auto& [key, value] : ordered.items()) keys.push_back(key);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"desk_icons", "autostart", "folder_look", "bar_mode", "widgets", "widget_opts",
                                        "widget_look", "bar_items", "accent", "bar_style", "bar_theme", "bar_presets",
                                        "custom_items", "codex", "opencode", "services", "claude"}));
    state::detail::reset_for_tests();
}

}  // namespace
}  // namespace kelvane::test

namespace kelvane::test {
namespace {

// `n` arrays inside each other around an empty one's place: [[[...]]].
nlohmann::json nested(int n) {
    nlohmann::json v = nlohmann::json::array();
    for (int i = 1; i < n; ++i) v = nlohmann::json::array({v});
    return v;
}

class SettingsDepth : public StateTest {};

TEST_F(SettingsDepth, WhatIsSavedCanBeReadBackAndDeeperIsRefused) {
    const shell::ShellHandle app(std::make_shared<RecordingShell>());
    const fs::path file = kelvane() / "settings.json";
    // bar_theme stands at level 2 of the file, so 126 arrays reach level 127, the deepest read.
    ASSERT_TRUE(state::settings_set(app, {{"bar_theme", nested(126)}}));
    auto back = state::settings_from_text(read_text(file));
    ASSERT_TRUE(back.has_value()) << back.error();
    EXPECT_EQ(*back, state::settings_load());

    const std::string before = read_text(file);
    auto r = state::settings_set(app, {{"bar_theme", nested(127)}, {"accent", "mint"}});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "recursion limit exceeded");
    EXPECT_EQ(read_text(file), before);
    EXPECT_EQ(state::settings_load().accent, "sky");
    // The file reader gives the same message for the same depth.
    nlohmann::json j = state::settings_to_json(state::settings_default());
    j["bar_theme"] = nested(127);
    auto refused = state::settings_from_text(j.dump());
    ASSERT_FALSE(refused);
    EXPECT_THAT(refused.error(), ::testing::StartsWith("recursion limit exceeded at line 1"));

    // A widget placement stands at level 4 (record, widgets, the monitor's list).
    ASSERT_TRUE(state::settings_widgets(app, "0,0", {nested(124)}));
    back = state::settings_from_text(read_text(file));
    ASSERT_TRUE(back.has_value()) << back.error();
    auto w = state::settings_widgets(app, "0,0", {nested(125)});
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "recursion limit exceeded");
    EXPECT_TRUE(state::settings_from_text(read_text(file)).has_value());
}

}  // namespace
}  // namespace kelvane::test
