// The media thread's choice, state reading, command batching and commands.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <fstream>

#include "command/command_table.hpp"
#include "media/media_sessions.hpp"
#include "media_world.hpp"

namespace kelvane::mediatest {
namespace {

using media::MediaCommand;
using platform::ComResult;

TEST(MediaSources, TheWordFilterAppliesOnlyWithoutABlockedList) {
    using Blocked = std::optional<std::vector<std::string>>;
    struct Case {
        std::optional<std::string> source;
        Blocked blocked;
        bool allowed;
    };
    const Case cases[] = {
        {"Spotify.exe", std::nullopt, true},
        {"C:\\Apps\\AIMP\\aimp.exe", std::nullopt, true},
        {"Vendor.ZuneMusic_8wekyb3d8bbwe!Microsoft.ZuneMusic", std::nullopt, true},
        {"chrome", std::nullopt, false},
        {std::nullopt, std::nullopt, false},
        {"chrome", Blocked{std::vector<std::string>{}}, true},
        {"chrome", Blocked{{"chrome"}}, false},
        {"Chrome", Blocked{{"chrome"}}, true},
        {"Spotify.exe", Blocked{{"Spotify.exe"}}, false},
        {std::nullopt, Blocked{std::vector<std::string>{}}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(media::is_allowed_source(c.source, c.blocked), c.allowed) << c.source.value_or("<none>");
    EXPECT_EQ(media::blocked_sources(json{{"music", {{"blocked", json::array()}}}}), std::vector<std::string>{});
    EXPECT_EQ(media::blocked_sources(json{{"music", {{"blocked", {"a", 1, "b"}}}}}),
              (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(media::blocked_sources(json{{"music", {{"blocked", "x"}}}}), std::nullopt);
    EXPECT_EQ(media::blocked_sources(json::object()), std::nullopt);
}

TEST(MediaSources, DebugListQuotesAndEscapes) {
    EXPECT_EQ(media::debug_list({}), "[]");
    EXPECT_EQ(media::debug_list({"a", "b"}), R"(["a", "b"])");
    EXPECT_EQ(media::debug_list({"x\"y\\z\n"}), R"(["x\"y\\z\n"])");
}

class MediaWorld : public ::testing::Test {
protected:
    void SetUp() override { media::detail::media_reset_for_tests(); }
    void TearDown() override { media::detail::media_reset_for_tests(); }
    worldtest::StandinWorld world;
    std::shared_ptr<testsupport::RecordingShell> rec = std::make_shared<testsupport::RecordingShell>();
    shell::ShellHandle app{rec};

    std::string write_cover(const std::string& name, std::size_t size) {
        const auto path = world.sim() / name;
        std::ofstream(path, std::ios::binary) << std::string(size, 'c');
        return path.string();
    }
    std::shared_ptr<platform::IMediaSessionManager> manager() {
        auto m = platform::request_media_session_manager();
        EXPECT_TRUE(m);
        return *m;
    }
};

json session(const char* id, const char* source, int status, const char* title = "Song") {
    return {{"id", id}, {"source", source}, {"status", status}, {"title", title}, {"artist", "Band"}};
}

TEST_F(MediaWorld, APlayingSessionBeatsAPausedCurrentOneAndFiltersApply) {
    standin::set_media_fixture(
        {{"sessions", {session("a", "Spotify.exe", 5), session("b", "foobar2000.exe", 4)}}, {"current", "a"}});
    auto m = manager();
    auto chosen = media::choose_media_session(*m, std::nullopt);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->SourceAppUserModelId().value(), "foobar2000.exe");

    // Nothing plays: the current session, then the first allowed one.
    standin::set_media_fixture(
        {{"sessions", {session("a", "Spotify.exe", 5), session("b", "chrome", 5), session("c", "AIMP", 5)}},
         {"current", "c"}});
    EXPECT_EQ(media::choose_media_session(*m, std::nullopt)->SourceAppUserModelId().value(), "AIMP");
    standin::set_media_fixture(
        {{"sessions", {session("b", "chrome", 5), session("a", "Spotify.exe", 5)}}, {"current", "b"}});
    EXPECT_EQ(media::choose_media_session(*m, std::nullopt)->SourceAppUserModelId().value(), "Spotify.exe");
    // An empty blocked list shows the browser; blocking it leaves Spotify.
    EXPECT_EQ(media::choose_media_session(*m, std::vector<std::string>{})->SourceAppUserModelId().value(), "chrome");
    EXPECT_EQ(media::choose_media_session(*m, std::vector<std::string>{"chrome"})->SourceAppUserModelId().value(),
              "Spotify.exe");
    EXPECT_EQ(media::choose_media_session(*m, std::vector<std::string>{"chrome", "Spotify.exe"}), nullptr);
}

TEST_F(MediaWorld, StateReadingKeepsTheCoverOfTheSameTrack) {
    json s = session("a", "Spotify.exe", 4);
    s["cover"] = write_cover("cover.png", 10);
    s["timeline"] = {{"start", 1000}, {"end", 181000}, {"position", 43000}, {"updated", 1700000000000}};
    standin::set_media_fixture({{"sessions", {s}}});
    auto m = manager();
    auto chosen = media::choose_media_session(*m, std::nullopt);
    ASSERT_TRUE(chosen);
    media::CoverMemory memory;
    auto st = media::read_media_state(*chosen, memory);
    ASSERT_TRUE(st);
    EXPECT_EQ(media::media_state_json(st).dump(),
              R"({"title":"Song","artist":"Band","playing":true,"source":"Spotify.exe","thumb":1,)"
              R"("duration":180000,"position":42000,"at":1700000000000})");
    EXPECT_EQ(media::media_cover()->size(), 10u);

    // A cleared title publishes null and changes nothing else.
    s["title"] = "";
    standin::set_media_fixture({{"sessions", {s}}});
    EXPECT_FALSE(media::read_media_state(*chosen, memory));
    EXPECT_TRUE(media::media_cover());
    // The same track again: the same cover and generation, though the file changed.
    s["title"] = "Song";
    s["cover"] = write_cover("other.png", 20);
    s["timeline"] = {{"start", 0}, {"end", 0}, {"position", 5000}, {"updated", 1700000000000}};
    standin::set_media_fixture({{"sessions", {s}}});
    st = media::read_media_state(*chosen, memory);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->thumb, 1u);
    EXPECT_EQ(media::media_cover()->size(), 10u);
    // An end time of 0 gives no timeline.
    EXPECT_EQ(st->duration, 0);
    EXPECT_EQ(st->position, 0);
    EXPECT_EQ(st->at, 0);

    // A new track without a cover gets a new generation and thumb 0; its cover, when it
    // comes, another one.
    s["title"] = "Next";
    s.erase("cover");
    standin::set_media_fixture({{"sessions", {s}}});
    st = media::read_media_state(*chosen, memory);
    EXPECT_EQ(st->thumb, 0u);
    EXPECT_FALSE(media::media_cover());
    s["cover"] = write_cover("next.png", 5);
    standin::set_media_fixture({{"sessions", {s}}});
    EXPECT_EQ(media::read_media_state(*chosen, memory)->thumb, 3u);
    // A cover above 16 MiB counts as none.
    s["title"] = "Huge";
    s["cover"] = write_cover("huge.png", (16u << 20) + 1);
    standin::set_media_fixture({{"sessions", {s}}});
    EXPECT_EQ(media::read_media_state(*chosen, memory)->thumb, 0u);
    EXPECT_FALSE(media::media_cover());
}

TEST_F(MediaWorld, OutsideTextWithALoneSurrogateIsMendedNotDropped) {
    json s = session("a", "Spotify.exe", 4);
    s.erase("title");
    s["title_utf16"] = {0x41, 0xD800, 0x42};
    s["artist"] = "<b>Band</b>";
    standin::set_media_fixture({{"sessions", {s}}});
    auto m = manager();
    media::CoverMemory memory;
    auto st = media::read_media_state(*media::choose_media_session(*m, std::nullopt), memory);
    ASSERT_TRUE(st);
    EXPECT_EQ(st->title,
              "A\xEF\xBF\xBD"
              "B");
    state::hub_publish_ordered(app, "media", media::media_state_json(st));
    EXPECT_EQ(state::hub_get("media")["artist"], "<b>Band</b>");
}

// A session whose reads and transport calls are counted.
class FakeSession final : public platform::IMediaSession {
public:
    std::atomic<int> reads{0}, previous{0}, toggles{0}, next{0};
    ComResult<std::string> SourceAppUserModelId() override { return std::string("Spotify.exe"); }
    ComResult<std::shared_ptr<platform::IMediaProperties>> TryGetMediaProperties() override {
        ++reads;
        return std::shared_ptr<platform::IMediaProperties>();
    }
    ComResult<int> PlaybackStatus() override { return 4; }
    ComResult<platform::TimelineProperties> GetTimelineProperties() override { return platform::TimelineProperties{}; }
    ComResult<platform::EventToken> add_MediaPropertiesChanged(std::function<void()>) override { return 1; }
    ComResult<platform::EventToken> add_PlaybackInfoChanged(std::function<void()>) override { return 2; }
    ComResult<platform::EventToken> add_TimelinePropertiesChanged(std::function<void()>) override { return 3; }
    void remove_MediaPropertiesChanged(platform::EventToken) override {}
    void remove_PlaybackInfoChanged(platform::EventToken) override {}
    void remove_TimelinePropertiesChanged(platform::EventToken) override {}
    void TrySkipPreviousAsync() override { ++previous; }
    void TryTogglePlayPauseAsync() override { ++toggles; }
    void TrySkipNextAsync() override { ++next; }
};
class FakeManager final : public platform::IMediaSessionManager {
public:
    std::vector<std::shared_ptr<platform::IMediaSession>> sessions;
    int listings = 0;
    ComResult<std::vector<std::shared_ptr<platform::IMediaSession>>> GetSessions() override {
        ++listings;
        return sessions;
    }
    std::shared_ptr<platform::IMediaSession> GetCurrentSession() override { return nullptr; }
    ComResult<platform::EventToken> add_CurrentSessionChanged(std::function<void()>) override { return 1; }
    ComResult<platform::EventToken> add_SessionsChanged(std::function<void()>) override { return 2; }
};

// Commands at given times on a fake clock; the script's end disconnects.
class ScriptedSource final : public media::MediaCommandSource {
public:
    std::deque<std::pair<long, MediaCommand>> script;  // ms since start
    long now = 0, end = 0;
    std::function<void(long)> on_wait;  // what the world does while waiting
    Got next(std::chrono::milliseconds limit, MediaCommand& out) override {
        if (!script.empty() && script.front().first <= now + limit.count()) {
            now = std::max(now, script.front().first);
            out = script.front().second;
            script.pop_front();
            return Got::Command;
        }
        if (now >= end) return Got::Disconnected;
        now += limit.count();
        if (on_wait) on_wait(now);
        return Got::Timeout;
    }
};

TEST(MediaLoop, ABurstWithinTheQuietPeriodSkipsOnceAndRereadsOnce) {
    auto rec = std::make_shared<testsupport::RecordingShell>();
    shell::ShellHandle app{rec};
    state::detail::hub_reset_for_tests();
    FakeManager m;
    auto s = std::make_shared<FakeSession>();
    m.sessions = {s};
    ScriptedSource src;
    src.script = {{100, MediaCommand::Changed}, {130, MediaCommand::Next}, {170, MediaCommand::Changed}};
    src.end = 200;
    media::media_loop(app, m, src, [] { return std::nullopt; });
    EXPECT_EQ(s->next, 1);
    EXPECT_EQ(s->reads, 2);    // the first read, then one for the whole burst
    EXPECT_EQ(m.listings, 2);  // one listing, one choice

    // Commands 60 ms apart or more are two batches.
    auto s2 = std::make_shared<FakeSession>();
    m.sessions = {s2};
    ScriptedSource apart;
    apart.script = {{100, MediaCommand::PlayPause}, {161, MediaCommand::PlayPause}};
    apart.end = 300;
    media::media_loop(app, m, apart, [] { return std::nullopt; });
    EXPECT_EQ(s2->toggles, 2);
    EXPECT_EQ(s2->reads, 3);
}

TEST(MediaLoop, QuietTimeoutsRechooseAndResyncOnlyWhenTheChoiceChanged) {
    auto rec = std::make_shared<testsupport::RecordingShell>();
    shell::ShellHandle app{rec};
    state::detail::hub_reset_for_tests();
    FakeManager m;
    auto s = std::make_shared<FakeSession>();
    m.sessions = {s};
    ScriptedSource src;
    src.end = 9000;  // three quiet periods of 3 s
    int listings_at_6s = 0;
    src.on_wait = [&](long now) {
        if (now == 6000) {
            listings_at_6s = m.listings;
            m.sessions.clear();  // the player went away: the next choice differs
        }
    };
    media::media_loop(app, m, src, [] { return std::nullopt; });
    EXPECT_EQ(s->reads, 1);        // quiet periods with the same choice publish nothing new
    EXPECT_EQ(listings_at_6s, 3);  // listing, choice, choice at 3 s
    EXPECT_EQ(state::hub_get("media"), nullptr);
    EXPECT_EQ(state::hub_get("media-sources"), json::array());
}

TEST_F(MediaWorld, TheThreadPublishesAndControlsTheStandinPlayer) {
    json s = session("a", "Spotify.exe", 4);
    json b = session("b", "b\"rowser", 5);
    standin::set_media_fixture({{"sessions", {s, b}}, {"current", "a"}});
    std::thread t([app = app] { media::media_thread(app); });
    ASSERT_TRUE(eventually([] { return state::hub_get("media")["title"] == "Song"; }));
    EXPECT_EQ(topic_text("media-sources"), R"(["Spotify.exe","b\"rowser"])");

    command::CommandTable table;
    media::register_media_commands(table);
    auto run = [&](const char* body) {
        auto bound =
            table.find("media_control")
                ->bind(shell::ShellHandle(), shell::Request("bar-0", "media_control", body, shell::Responder()));
        ASSERT_TRUE(bound);
        EXPECT_TRUE((*bound)());
    };
    run(R"({"action":"play_pause"})");
    ASSERT_TRUE(eventually([] { return state::hub_get("media")["playing"] == false; }));
    EXPECT_EQ(standin::media_fixture()["sessions"][0]["status"], 5);
    // An action the command does not know reaches no player: the players are as they were
    // once the "next" sent after it has arrived (the commands keep their order).
    const json before = standin::media_fixture()["sessions"];
    run(R"({"action":"stop"})");
    run(R"({"action":"next"})");
    ASSERT_TRUE(eventually([] { return standin::media_fixture()["sessions"][0]["skips"]["next"] == 1; }));
    json want = before;
    want[0]["skips"] = {{"next", 1}};
    EXPECT_EQ(standin::media_fixture()["sessions"], want);

    // A new title from the player reaches the topic.
    auto fx = standin::media_fixture();
    fx["sessions"][0]["title"] = "Другая";
    standin::set_media_fixture(fx);
    ASSERT_TRUE(eventually([] { return state::hub_get("media")["title"] == "Другая"; }));

    // Without a cover the thumbnail command says so.
    auto thumb = table.find("media_thumbnail")
                     ->bind(shell::ShellHandle(), shell::Request("bar-0", "media_thumbnail", "{}", shell::Responder()));
    ASSERT_TRUE(thumb);
    auto r = (*thumb)();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "no cover");

    media::detail::media_reset_for_tests();  // closes the channel: the thread ends
    t.join();
}

}  // namespace
}  // namespace kelvane::mediatest
