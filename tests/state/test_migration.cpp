/*
 * Covers the step that folds the old bar_autohide and bar_off settings into bar_mode, one mode per
 * monitor. The table runs migrate_bar_settings on values in memory; the StartUp tests run
 * publish_or_migrate_settings on a real settings.json and compare the file, the loaded settings
 * and the hub. The file is rewritten only when old keys are found, but the settings are published
 * either way.
 */
#include "support.hpp"

namespace kelvane::test {
namespace {

using state::migrate_bar_settings;
using state::Settings;
using Modes = std::map<std::string, std::string>;
using Keys = std::vector<std::string>;

// An unset optional means the key was absent, which is not the same as false: autohide false pins
// monitors, while an absent one adds nothing.
struct MigrationCase {
    const char* name;
    std::optional<bool> autohide;
    std::optional<Keys> off;
    Modes before;
    Keys monitors;
    Modes after;
};

class Migration : public ::testing::TestWithParam<MigrationCase> {};

TEST_P(Migration, FoldsLegacyKeysIntoBarModes) {
    const MigrationCase& c = GetParam();
    Settings s;
    s.bar_autohide = c.autohide;
    s.bar_off = c.off;
    s.bar_mode = c.before;
    // An unrelated setting, there to show that the migration carries the rest over unchanged.
    s.accent = "rose";
    const Settings out = migrate_bar_settings(s, c.monitors);
    EXPECT_EQ(out.bar_mode, c.after);
    EXPECT_FALSE(out.bar_autohide.has_value());
    EXPECT_FALSE(out.bar_off.has_value());
    EXPECT_EQ(out.accent, "rose");
}

// An existing bar_mode entry wins, then bar_off, then autohide false. In the first case "0,0" is
// listed as off and becomes off, "1920,0" is listed too but keeps its auto, and "3840,0" is in
// neither and becomes pinned. Monitors that are not connected get no entry, names match by exact
// text, so "0, 0" is not "0,0", and an unknown mode like "weird" is left alone.
INSTANTIATE_TEST_SUITE_P(
    Cases, Migration,
    ::testing::Values(
        MigrationCase{"OffPinnedAndExistingEntry",
                      false,
                      Keys{"0,0", "1920,0"},
                      {{"1920,0", "auto"}},
                      {"0,0", "1920,0", "3840,0"},
                      {{"0,0", "off"}, {"1920,0", "auto"}, {"3840,0", "pinned"}}},
        MigrationCase{
            "AutohideTrueAddsNothing", true, std::nullopt, {{"0,0", "float"}}, {"0,0", "1920,0"}, {{"0,0", "float"}}},
        MigrationCase{"AutohideFalsePinsEveryMonitor",
                      false,
                      std::nullopt,
                      {},
                      {"-1920,0", "0,0"},
                      {{"-1920,0", "pinned"}, {"0,0", "pinned"}}},
        MigrationCase{"OffForAMonitorNotConnected", std::nullopt, Keys{"5000,0", "0,0"}, {}, {"0,0"}, {{"0,0", "off"}}},
        MigrationCase{"OffMatchesExactTextOnly", std::nullopt, Keys{"0, 0"}, {}, {"0,0"}, {}},
        MigrationCase{
            "NoLegacyKeys", std::nullopt, std::nullopt, {{"0,0", "weird"}}, {"0,0", "1920,0"}, {{"0,0", "weird"}}}),
    [](const auto& info) { return std::string(info.param.name); });

class StartUp : public StateTest {
protected:
    fs::path file() const { return kelvane() / "settings.json"; }
};

TEST_F(StartUp, LegacyKeysAreMigratedAndLeaveTheFile) {
    write_text(file(), R"({"bar_autohide": false, "bar_off": ["0,0", "1920,0"], "bar_mode": {"1920,0": "auto"},
                          "accent": "rose"})");
    state::publish_or_migrate_settings(shell_, {"0,0", "1920,0", "3840,0"});

    const std::string text = read_text(file());
    EXPECT_EQ(text.find("bar_autohide"), std::string::npos);
    EXPECT_EQ(text.find("bar_off"), std::string::npos);
    // Parsed from the file's text rather than taken from memory, so the checks below hold for what
    // was really written.
    auto reread = state::settings_from_text(text);
    ASSERT_TRUE(reread.has_value()) << reread.error();
    EXPECT_EQ(reread->bar_mode, (Modes{{"0,0", "off"}, {"1920,0", "auto"}, {"3840,0", "pinned"}}));
    EXPECT_EQ(reread->accent, "rose");

    EXPECT_EQ(state::settings_load(), *reread);
    const auto events = recorder_->events_named("settings");
    // Exactly one event: the migration must not publish the settings once before and once after
    // the change.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(base::json_equal(events[0], state::settings_to_json(*reread)));
}

TEST_F(StartUp, WithoutLegacyKeysOnlyPublishes) {
    const std::string original = R"({"accent": "rose", "unknown": 1})";
    write_text(file(), original);
    state::publish_or_migrate_settings(shell_, {"0,0"});
    // Compared as raw text, so any rewrite that drops the unknown key or changes the layout would
    // show.
    EXPECT_EQ(read_text(file()), original);
    EXPECT_EQ(state::hub_get("settings")["accent"], "rose");
    EXPECT_EQ(recorder_->events_named("settings").size(), 1u);
}

TEST_F(StartUp, MissingFileIsNotCreated) {
    state::publish_or_migrate_settings(shell_, {"0,0"});
    EXPECT_FALSE(fs::exists(file()));
    // Without a file the defaults are still published, so readers of the hub find full settings.
    EXPECT_TRUE(base::json_equal(state::hub_get("settings"), state::settings_to_json(state::settings_default())));
}

}  // namespace
}  // namespace kelvane::test
