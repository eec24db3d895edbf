#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "command/dispatch.hpp"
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

// settings_get answers with a text written once per record. Whatever changes the record
// (a patch, a widget list, a save from start-up's migration, a new process) must give the
// next call the new record's text, never the cached one.
class SettingsGetText : public StateTest {
protected:
    // The reply of settings_get as the dispatcher sends it.
    std::string get_reply() {
        auto table = std::make_shared<command::CommandTable>();
        state::register_settings_commands(*table);
        std::string text;
        shell::Request r("settings", "settings_get", std::string("{}"),
                         shell::Responder("settings_get", [&](shell::Reply reply) {
                             if (auto* j = std::get_if<shell::ReplyJson>(&reply)) text = j->json_text;
                         }));
        EXPECT_TRUE(command::dispatch_command(table, shell_, r));
        return text;
    }
};

TEST_F(SettingsGetText, IsTheOrderedRecordAndIsWrittenAgainAfterEveryChange) {
    const std::string first = get_reply();
    EXPECT_EQ(first, state::settings_get().dump());
    EXPECT_EQ(state::settings_text(), state::settings_text()) << "written once while nothing changes";
    EXPECT_EQ(json::parse(first)["accent"], "sky");

    struct Change {
        const char* name;
        std::function<void()> apply;
        std::function<void(const json&)> check;
    };
    const Change changes[] = {
        {"settings_set",
         [&] {
             ASSERT_TRUE(state::settings_set(shell_, {{"accent", "mint"}}));
         },
         [](const json& got) { EXPECT_EQ(got["accent"], "mint"); }},
        {"settings_widgets",
         [&] {
             ASSERT_TRUE(state::settings_widgets(shell_, "0,0", {json{{"id", "clock"}}}));
         },
         [](const json& got) {
             EXPECT_EQ(got["widgets"]["0,0"], json::array({json{{"id", "clock"}}}));
         }},
        {"a save of a record made elsewhere",
         [&] {
             state::Settings s = state::settings_load();
             s.desk_icons = !s.desk_icons;
             ASSERT_TRUE(state::settings_save(shell_, s));
         },
         [](const json& got) { EXPECT_EQ(got["desk_icons"], state::settings_load().desk_icons); }},
        {"a new process reading another file",
         [&] {
             state::detail::reset_for_tests();
             std::filesystem::create_directories(kelvane());
             std::ofstream(kelvane() / "settings.json") << R"({"accent":"rose"})";
         },
         [](const json& got) { EXPECT_EQ(got["accent"], "rose"); }},
    };
    for (const auto& change : changes) {
        SCOPED_TRACE(change.name);
        const auto before = state::settings_text();
        const std::string was = *before;
        change.apply();
        const std::string now = get_reply();
        EXPECT_NE(now, was);
        EXPECT_EQ(now, state::settings_get().dump());
        change.check(json::parse(now));
        EXPECT_EQ(*before, was) << "a text handed out earlier stays as it was";
    }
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
