/*
 * Checks how raw monitors become the named entries of the settings reply, and how one monitor's
 * widget list is put into the settings record. The naming tests hand fixed geometry to
 * name_monitors directly, then MonitorShell feeds such data, or an error, through
 * settings_monitors. The widget tests call through the fixture's shell and watch three outcomes:
 * settings.json on disk, the record that settings_load returns and the number of published
 * settings events.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "state/monitor_list.hpp"
#include "state/settings_file.hpp"
#include "support.hpp"

namespace kelvane::test {
namespace {

using nlohmann::json;
using ::testing::HasSubstr;

shell::MonitorInfo mon(int x, int y, int w, int h) {
    shell::MonitorInfo m;
    m.position = {x, y};
    m.size = {w, h};
    m.work_area = {{x, y}, {w, h}};
    return m;
}

struct PlaceCase {
    const char* what;
    shell::MonitorInfo other;
    const char* name;
};

// In these cases a monitor is above or below when it lies wholly past the primary's top or bottom
// edge, and that wins over left and right. At y 1080 the other one starts where the primary ends,
// so it is below. At y -500 with height 1024 it reaches down to 524, inside the primary's rows, so
// its x decides and it is the left one.
TEST(NameMonitors, PlacesRelativeToThePrimaryMonitor) {
    const auto primary = mon(0, 0, 1920, 1080);
    const PlaceCase cases[] = {
        {"right", mon(1920, 0, 1920, 1080), "Правый монитор"},
        {"left", mon(-1920, 0, 1920, 1080), "Левый монитор"},
        {"below", mon(0, 1080, 1920, 1080), "Нижний монитор"},
        {"above", mon(0, -1080, 1920, 1080), "Верхний монитор"},
        {"below wins over right", mon(1920, 1080, 1920, 1080), "Нижний монитор"},
        {"above and to the left", mon(-1920, -1080, 1920, 1080), "Верхний монитор"},
        {"right, overlapping the rows", mon(1920, -300, 1920, 1080), "Правый монитор"},
        {"partly above: not above", mon(-1280, -500, 1280, 1024), "Левый монитор"},
    };
    for (const auto& c : cases) {
        auto named = state::name_monitors({primary, c.other}, primary);
        ASSERT_EQ(named.size(), 2u) << c.what;
        EXPECT_EQ(named[1].name, c.name) << c.what;
        EXPECT_FALSE(named[1].primary) << c.what;
    }
}

TEST(NameMonitors, PrimaryComesFirstAndTheOthersKeepTheirOrder) {
    const auto primary = mon(0, 0, 2560, 1440);
    // The primary stands last here, so finding it at index 0 shows that it was moved.
    auto named = state::name_monitors({mon(2560, 0, 1920, 1080), mon(4480, 0, 1920, 1080), primary}, primary);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0], (state::SettingsMonitor{"0,0", "Основной монитор", 2560, 1440, true}));
    // Names are not unique; keys are.
    EXPECT_EQ(named[1], (state::SettingsMonitor{"2560,0", "Правый монитор", 1920, 1080, false}));
    EXPECT_EQ(named[2], (state::SettingsMonitor{"4480,0", "Правый монитор", 1920, 1080, false}));
    // An empty list stays empty even though a primary monitor is given.
    EXPECT_TRUE(state::name_monitors({}, primary).empty());
}

// A shell with a fixed monitor list and primary monitor (or errors).
class MonitorShell : public RecordingShell {
public:
    // An unset list is an error, an empty one a success with no monitors; the reply test uses
    // both.
    std::expected<std::vector<shell::MonitorInfo>, std::string> monitors() override {
        if (!list) return std::unexpected(std::string("no monitors"));
        return *list;
    }
    std::expected<shell::MonitorInfo, std::string> primary_monitor() override {
        if (!primary) return std::unexpected(std::string("no primary monitor"));
        return *primary;
    }
    std::optional<std::vector<shell::MonitorInfo>> list;
    std::optional<shell::MonitorInfo> primary;
};

TEST(SettingsMonitors, ReplyFromTheShellsMonitors) {
    auto core = std::make_shared<MonitorShell>();
    const shell::ShellHandle app(core);

    core->list = std::vector{mon(0, 0, 2560, 1440)};
    core->primary = mon(0, 0, 2560, 1440);
    // Members in their documented order, not sorted.
    EXPECT_EQ(state::settings_monitors(app).dump(),
              R"([{"key":"0,0","name":"Основной монитор","width":2560,"height":1440,"primary":true}])");

    // Unknown primary: the first listed monitor stands in.
    core->list = std::vector{mon(-1920, 0, 1920, 1080), mon(0, 0, 1920, 1080)};
    core->primary.reset();
    auto reply = state::settings_monitors(app);
    ASSERT_EQ(reply.size(), 2u);
    EXPECT_EQ(reply[0]["key"], "-1920,0");
    EXPECT_EQ(reply[0]["primary"], true);
    EXPECT_EQ(reply[1]["name"], "Правый монитор");
    // nlohmann keeps signed and unsigned integers apart, so this fails if the width is put in as a
    // plain int.
    EXPECT_TRUE(reply[0]["width"].is_number_unsigned());

    core->list.reset();
    EXPECT_EQ(state::settings_monitors(app).dump(), "[]");
    core->list = std::vector<shell::MonitorInfo>{};
    EXPECT_EQ(state::settings_monitors(app).dump(), "[]");
}

class SettingsWidgets : public StateTest {
protected:
    fs::path file() const { return kelvane() / "settings.json"; }
    std::size_t settings_events() const { return recorder_->events_named("settings").size(); }
};

TEST_F(SettingsWidgets, ReplacesOneMonitorsListAndSkipsAnUnchangedOne) {
    const json a = {{"id", "clock"}, {"x", 10}, {"y", 20}};
    const json b = {{"id", "notes"}, {"x", 1.5}, {"y", 2}};
    ASSERT_TRUE(state::settings_widgets(shell_, "0,0", {a}));
    ASSERT_TRUE(state::settings_widgets(shell_, "1920,0", {b}));
    EXPECT_EQ(settings_events(), 2u);
    // With the file gone, a write by the next call would show as the file being there again.
    fs::remove(file());

    // Unchanged: nothing written, nothing published.
    ASSERT_TRUE(state::settings_widgets(shell_, "0,0", {a}));
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(settings_events(), 2u);

    // 10 and 10.0 differ; other monitors stay.
    const json a_float = {{"id", "clock"}, {"x", 10.0}, {"y", 20}};
    ASSERT_TRUE(state::settings_widgets(shell_, "0,0", {a_float}));
    EXPECT_TRUE(fs::exists(file()));
    auto s = state::settings_load();
    // The == of nlohmann::json takes 10 and 10.0 as equal, so the number kind is checked with
    // json_equal.
    EXPECT_TRUE(base::json_equal(s.widgets["0,0"].at(0), a_float));
    EXPECT_TRUE(base::json_equal(s.widgets["1920,0"].at(0), b));

    // An empty list is stored as such; the key stays. Any text is a key.
    ASSERT_TRUE(state::settings_widgets(shell_, "0,0", {}));
    ASSERT_TRUE(state::settings_widgets(shell_, "not a monitor", {json(5)}));
    s = state::settings_load();
    ASSERT_TRUE(s.widgets.contains("0,0"));
    EXPECT_TRUE(s.widgets["0,0"].empty());
    EXPECT_EQ(s.widgets["not a monitor"].size(), 1u);
}

TEST_F(SettingsWidgets, AFailedSaveIsReportedAndTheListIsInEffect) {
    ASSERT_TRUE(state::settings_widgets(shell_, "0,0", {}));
    // The non-empty folder stands where the temporary file is written, so the save cannot open it.
    fs::create_directories(kelvane() / "settings.tmp" / "blocked");
    auto r = state::settings_widgets(shell_, "0,0", {json{{"id", "clock"}}});
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), HasSubstr("Не удалось сохранить настройки"));
    EXPECT_EQ(state::settings_load().widgets["0,0"].size(), 1u);
    // One event from the first call and one from the failed save: the new list is published
    // although it did not reach the disk.
    EXPECT_EQ(settings_events(), 2u);
}

}  // namespace
}  // namespace kelvane::test
