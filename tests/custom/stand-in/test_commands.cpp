// The three requests of the custom widgets against real shells of the stand-in, and the
// script widget's runs of a PowerShell script under a test profile folder.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include <nlohmann/json.hpp>

#include "command/command_table.hpp"
#include "custom/custom_commands.hpp"
#include "custom/custom_world.hpp"
#include "custom/scripts.hpp"
#include "custom/subsystem.hpp"
#include "state/hub.hpp"

namespace kelvane::custom {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(CustomCommands, AreRegisteredWithTheirModes) {
    command::CommandTable t;
    subsystem().register_commands(t);
    const std::pair<const char*, command::CommandMode> expected[] = {
        {"custom_refresh", command::CommandMode::TaskPool},
        {"custom_test", command::CommandMode::TaskPool},
        {"custom_exec", command::CommandMode::Main},
    };
    ASSERT_EQ(t.size(), std::size(expected));
    for (const auto& [name, mode] : expected) {
        const auto* e = t.find(name);
        ASSERT_NE(e, nullptr) << name;
        EXPECT_EQ(e->mode, mode) << name;
    }
}

template <class T>
std::string error_of(const std::expected<T, std::string>& r) {
    return r ? std::string("(no error)") : r.error();
}

const json kItems = json::array({
    {{"id", "on"}, {"shell", "cmd"}, {"command", "echo on"}},
    {{"id", "off"}, {"shell", "cmd"}, {"command", "echo off the bar"}},
    {{"id", "text"}, {"shell", "none"}, {"command", "echo never"}, {"text", "hi"}},
    {{"id", "blank"}, {"shell", "cmd"}, {"command", "  "}},
    {{"id", "slow"}, {"shell", "cmd"}, {"command", "sleep 30"}},
    {{"id", "ps"}, {"command", "echo '{\"a\":1}'"}},
});

TEST(CustomRefresh, RunsTheStoredItemAndPublishesItsResult) {
    customtest::CustomWorld world;
    const auto app = world.app();
    for (const char* id : {"on", "off"}) {
        SCOPED_TRACE(id);
        auto r = custom_refresh(app, id, kItems);
        ASSERT_TRUE(r) << r.error();
        EXPECT_TRUE(r->is_null());
        const json v = state::hub_get(std::string("custom:") + id);
        EXPECT_EQ(v["text"], std::string(id) == "on" ? "on" : "off the bar") << "not on the bar, yet published";
        EXPECT_TRUE(v["json"].is_null());
        EXPECT_TRUE(v["error"].is_null());
        EXPECT_TRUE(v["at"].is_number_integer());
        EXPECT_EQ(world.events(std::string("custom:") + id).size(), 1u);
    }
    auto ps = custom_refresh(app, "ps", kItems);
    ASSERT_TRUE(ps);
    EXPECT_EQ(state::hub_get("custom:ps")["json"], (json{{"a", 1}})) << "no shell is PowerShell";
}

TEST(CustomRefresh, LeavesTextOnlyAndBlankItemsAloneAndRefusesUnknownIds) {
    customtest::CustomWorld world;
    const auto app = world.app();
    for (const char* id : {"text", "blank"}) {
        auto r = custom_refresh(app, id, kItems);
        ASSERT_TRUE(r) << id;
        EXPECT_TRUE(r->is_null());
        EXPECT_TRUE(state::hub_get(std::string("custom:") + id).is_null()) << id << ": the topic stays without a value";
    }
    EXPECT_EQ(error_of(custom_refresh(app, "nope", kItems)), "нет такого элемента");
    EXPECT_EQ(error_of(custom_refresh(app, "ON", kItems)), "нет такого элемента");
    EXPECT_EQ(error_of(custom_refresh(app, "on", json::object())), "нет такого элемента");
    EXPECT_EQ(error_of(custom_refresh(app, "on", nullptr)), "нет такого элемента");
    EXPECT_TRUE(world.recorder->events().empty());
}

TEST(CustomRefresh, PublishesTheLimitErrorOfACommandThatRunsTooLong) {
    customtest::CustomWorld world;
    auto r = custom_refresh(world.app(), "slow", kItems);
    ASSERT_TRUE(r);
    EXPECT_TRUE(r->is_null());
    const json v = state::hub_get("custom:slow");
    EXPECT_EQ(v["error"], "дольше 20 с — остановлено");
    EXPECT_EQ(v["text"], "");
}

TEST(CustomTest, GivesTheWholeRecordInItsOrderAndPublishesNothing) {
    customtest::CustomWorld world;
    const auto before = now_ms_since_epoch();
    const auto reply = custom_test("cmd", "echo hi");
    EXPECT_EQ(reply.dump(),
              R"({"text":"hi","json":null,"error":null,"at":)" + std::to_string(reply["at"].get<std::int64_t>()) + "}");
    EXPECT_GE(reply["at"].get<std::int64_t>(), before);
    // "none" is no text-only item here: it runs PowerShell.
    EXPECT_EQ(custom_test("none", "echo via-ps")["text"], "via-ps");
    const auto failed = custom_test("powershell", "echo out; echo 'it broke' >&2; exit 4");
    EXPECT_EQ(failed["error"], "it broke");
    EXPECT_EQ(failed["text"], "out");
    EXPECT_EQ(custom_test("powershell", "")["error"], nullptr) << "only the prefix runs";
    EXPECT_TRUE(world.recorder->events().empty());
}

TEST(CustomExec, AnswersAtOnceAndLeavesTheProcessRunning) {
    customtest::CustomWorld world;
    const auto marker = world.root() / "marker";
    const auto start = Clock::now();
    auto r = custom_exec("cmd", "sleep 1; echo done > '" + marker.string() + "'");
    ASSERT_TRUE(r) << r.error();
    EXPECT_LT(Clock::now() - start, 900ms) << "it waited for the command";
    EXPECT_FALSE(std::filesystem::exists(marker));
    EXPECT_TRUE(customtest::eventually([&] { return std::filesystem::exists(marker); }));
    // Its streams are the null device: nothing it reads or writes reaches us.
    ASSERT_TRUE(custom_exec("powershell", "read x; echo \"$?\" > '" + marker.string() + ".2'"));
    EXPECT_TRUE(customtest::eventually([&] { return std::filesystem::exists(marker.string() + ".2"); }));
}

TEST(CustomExec, ReportsAShellThatIsNotThere) {
    customtest::CustomWorld world(/*shells=*/false);
    EXPECT_EQ(error_of(custom_exec("cmd", "echo hi")), "program not found");
}

// ---- the script widget ----

class ScriptWidgetTest : public ::testing::Test {
protected:
    customtest::CustomWorld world;
    customtest::ScopedEnv profile{"USERPROFILE", (world.root() / "home").string()};
    std::filesystem::path script = world.root() / "home" / ".config" / "ruru" / "scripts" / "peripherals.ps1";
    void write_script(const std::string& body) { customtest::write_file(script, body); }
};

TEST_F(ScriptWidgetTest, ThePathAndCommandLineAreTheOnesOfTheProfile) {
    EXPECT_EQ(peripherals_script_path(), (world.root() / "home").string() + R"(\.config\ruru\scripts\peripherals.ps1)");
    EXPECT_EQ(platform::child_command_line(script_command(R"(C:\Users\A B\x.ps1)")),
              R"("powershell.exe" -NoProfile -ExecutionPolicy Bypass -File "C:\Users\A B\x.ps1")");
    customtest::ScopedEnv none{"USERPROFILE", std::nullopt};
    EXPECT_EQ(peripherals_script_path(), R"(.config\ruru\scripts\peripherals.ps1)");
}

TEST_F(ScriptWidgetTest, PublishesTheOneJsonValueTheScriptPrints) {
    struct Case {
        const char* name;
        std::optional<std::string> body;  // nothing: no script file
        json value;
    };
    const Case cases[] = {
        {"one object", R"(echo '{"text":"87%","tooltip":"Мышь"}')", json{{"text", "87%"}, {"tooltip", "Мышь"}}},
        {"a bare number", "echo ' 42 '; echo err >&2; exit 3", 42},
        {"a string", R"(echo '"x"')", "x"},
        {"nothing", "true", nullptr},
        {"white space", "printf ' \\n\\t'", nullptr},
        {"two values", "echo '{} {}'", nullptr},
        {"not JSON", "echo hello", nullptr},
        {"no file", std::nullopt, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(script);
        if (c.body) write_script(*c.body);
        EXPECT_EQ(run_script(peripherals_script_path()), c.value);
    }
}

TEST_F(ScriptWidgetTest, AScriptThatNeverEndsIsStoppedAtTheLimit) {
    write_script("echo '{\"text\":\"early\"}'; sleep 60 & sleep 60");
    RunLimits limits;
    limits.limit = 1s;
    const auto start = Clock::now();
    EXPECT_EQ(run_script(peripherals_script_path(), limits), nullptr);
    EXPECT_LT(Clock::now() - start, 10s);
}

TEST_F(ScriptWidgetTest, TheSameValueTwiceSendsOneEvent) {
    write_script(R"(echo '{"text":"1"}')");
    const auto app = world.app();
    int runs = 0;
    ScriptWorld sw{
        .sleep = [](std::chrono::milliseconds) {},
        .run = [](const std::string& path) { return run_script(path); },
        .publish = [&](const std::string& topic, const json& v) { state::hub_publish(app, topic, v); },
        .go_on = [&] { return runs++ < 3; },
    };
    std::vector<std::chrono::milliseconds> sleeps;
    sw.sleep = [&](std::chrono::milliseconds d) { sleeps.push_back(d); };
    script_loop(sw, ScriptWidget{"peripherals", 0, 30, peripherals_script_path()});
    EXPECT_EQ(world.events("script:peripherals").size(), 1u);
    EXPECT_EQ(state::hub_get("script:peripherals"), (json{{"text", "1"}}));
    EXPECT_EQ(sleeps, (std::vector<std::chrono::milliseconds>{0ms, 30s, 30s, 30s}));
}

}  // namespace
}  // namespace kelvane::custom
