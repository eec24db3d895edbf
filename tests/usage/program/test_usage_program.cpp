// The Codex and OpenCode readers in the running program: CODEX_HOME and XDG_DATA_HOME name
// fixtures made here, and a bridge client reads the topics as a view would.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "app_support.hpp"
#include "support/text_files.hpp"

namespace kelvane::apptest {
namespace {

namespace fs = std::filesystem;

std::string rate_line(double pct, std::int64_t resets_at, const std::string& plan) {
    return json{{"timestamp", "2025-10-09T08:00:00Z"},
                {"type", "event_msg"},
                {"payload",
                 {{"type", "token_count"},
                  {"rate_limits",
                   {{"primary", {{"used_percent", pct}, {"window_minutes", 300}, {"resets_at", resets_at}}},
                    {"secondary", {{"used_percent", 40}, {"window_minutes", 10080}, {"resets_at", resets_at}}},
                    {"plan_type", plan}}}}}}
        .dump();
}

// Asks for the topic until `pred` holds for its value; the last value seen.
json wait_topic(PageClient& page, const std::string& topic, const std::function<bool(const json&)>& pred,
                std::chrono::seconds limit = kEventWait) {
    const auto deadline = Clock::now() + limit;
    json value;
    while (Clock::now() < deadline) {
        const json reply = page.request("hub_get", {{"topic", topic}});
        value = reply.value("ok", json());
        if (pred(value)) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return value;
}

TEST(UsageReaders, PublishCodexAndOpencodeFromTheirFiles) {
    Desktop d({MonitorSpec{}});
    d.write_settings({{"autostart", false}});
    const std::int64_t reset = std::time(nullptr) + 3600;
    const std::string plan = "pro <b>&amp;</b>";
    const fs::path session = d.root() / "codex" / "sessions" / "2025" / "10" / "09" / "rollout-1.jsonl";
    testsupport::write_text(session, rate_line(12.5, reset, plan) + "\n");

    const fs::path db = d.root() / "xdg" / "opencode" / "opencode.db";
    fs::create_directories(db.parent_path());
    const std::int64_t now_ms = static_cast<std::int64_t>(std::time(nullptr)) * 1000;
    const std::string model = "<img src=x onerror=alert(1)>";
    const std::string data = json{
        {"role", "assistant"},
        {"providerID", "prov\"ider"},
        {"modelID", model},
        {"tokens", {{"input", 100}, {"output", 50}, {"reasoning", 30}, {"cache", {{"read", 400}}}}},
        {"cost", 0.5}}.dump();
    testsupport::write_text(d.root() / "make.sql",
                            "CREATE TABLE message(id INTEGER PRIMARY KEY, time_created INTEGER, data TEXT);\n"
                            "INSERT INTO message(time_created, data) VALUES (" +
                                std::to_string(now_ms - 3 * 24 * 3600 * 1000LL) + ", readfile('" +
                                (d.root() / "data.json").string() + "'));\n");
    testsupport::write_text(d.root() / "data.json", data);
    ASSERT_EQ(std::system(("sqlite3 '" + db.string() + "' < '" + (d.root() / "make.sql").string() + "'").c_str()), 0);

    const auto pid =
        d.start({}, program_path(),
                {{"CODEX_HOME", (d.root() / "codex").string()}, {"XDG_DATA_HOME", (d.root() / "xdg").string()}});
    ScreenClient screen(d.screen_url());
    ASSERT_TRUE(screen.wait_for([](const json& s) { return view_labelled(s, "bar-0") != nullptr; }));
    PageClient bar(screen.port(), (*view_labelled(screen.state(), "bar-0"))["url"].get<std::string>());

    json codex = wait_topic(bar, "codex", [](const json& v) { return v.is_object(); });
    EXPECT_EQ(codex, (json{{"session", {{"pct", 12.5}, {"resets", reset * 1000}, {"window", 300}}},
                           {"week", {{"pct", 40.0}, {"resets", reset * 1000}, {"window", 10080}}},
                           {"model", nullptr},
                           {"updated", 1'759'996'800'000},
                           {"error", nullptr},
                           {"next", 0},
                           {"paused", false},
                           {"plan", plan},
                           {"reset", false}}));

    json opencode = wait_topic(bar, "opencode", [](const json& v) { return v.is_object(); });
    EXPECT_EQ(opencode["error"], nullptr);
    EXPECT_EQ(opencode["week"], (json{{"answers", 1}, {"input", 100}, {"output", 80}, {"cache", 400}, {"cost", 0.5}}));
    EXPECT_EQ(opencode["today"]["answers"], 0);
    EXPECT_EQ(opencode["last_model"], model);
    ASSERT_EQ(opencode["models"].size(), 1u);
    EXPECT_EQ(opencode["models"][0]["provider"], "prov\"ider");
    EXPECT_EQ(opencode["models"][0]["model"], model);
    EXPECT_EQ(opencode["last_at"], now_ms - 3 * 24 * 3600 * 1000LL);

    // Codex appends a rate-limit line: the topic shows it within a cycle.
    {
        std::ofstream out(session, std::ios::binary | std::ios::app);
        out << R"({"type":"response_item","payload":{"type":"message"}})"
            << "\n"
            << rate_line(61, reset, plan) << "\n";
    }
    // A newer database that is no database: SQLite's own text, at OpenCode's next cycle.
    std::string noise(4096, '\0');
    for (std::size_t i = 0; i < noise.size(); ++i) noise[i] = static_cast<char>((i * 7919 + 13) & 0xff);
    testsupport::write_text(db.parent_path() / "zz.db", noise);
    codex = wait_topic(bar, "codex", [](const json& v) { return v.is_object() && v["session"]["pct"] == 61.0; });
    EXPECT_EQ(codex["session"]["pct"], 61.0);
    // Thirty seconds a cycle, and the first ran at the start.
    opencode = wait_topic(
        bar, "opencode", [](const json& v) { return v.is_object() && !v["error"].is_null(); },
        std::chrono::seconds(90));
    EXPECT_EQ(opencode["error"], "file is not a database");
    EXPECT_EQ(opencode["models"], json::array());

    EXPECT_EQ(d.wait_exit(d.start({"--quit"})), 0);
    EXPECT_EQ(d.wait_exit(pid), 0);
}

}  // namespace
}  // namespace kelvane::apptest
