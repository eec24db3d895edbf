// Tokens, Web API calls and the Spotify commands against the local fake service.
#include <gtest/gtest.h>

#include <thread>

#include "command/command_table.hpp"
#include "spotify_world.hpp"
#include "state/hub.hpp"

namespace kelvane::media {
namespace {

using mediatest::SpotifyTest;
using nlohmann::json;

TEST(SpotifyEncoding, FormAndPercentEncoding) {
    EXPECT_EQ(form_encode("a b:c/é*-._~"), "a+b%3Ac%2F%C3%A9*-._%7E");
    EXPECT_EQ(percent_encode("a b/c~-._*"), "a%20b%2Fc~-._%2A");
}

class SpotifyTokens : public SpotifyTest {};

TEST_F(SpotifyTokens, SixtyOneSecondsLeftIsUsedSixtyIsRefreshed) {
    connect(61);
    EXPECT_EQ(spotify_access_token(), "valid");
    EXPECT_TRUE(fake_->requests().empty());

    connect(60);
    auto token = spotify_access_token();
    ASSERT_TRUE(token) << token.error();
    EXPECT_NE(*token, "valid");
    const auto posts = fake_->requests_to("/api/token");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["body"], "grant_type=refresh_token&refresh_token=ref-0&client_id=client-1");
    EXPECT_FALSE(posts[0]["headers"].contains("authorization"));
    const Store s = spotify_store_load();
    EXPECT_EQ(s.access, *token);
    EXPECT_EQ(s.expires, now_ + 3600);
    EXPECT_EQ(s.refresh, "ref-0");  // the answer had none: the old one stays
    EXPECT_EQ(file_text().find(*token), std::string::npos);
}

TEST_F(SpotifyTokens, WithoutARefreshTokenEveryCallIsNotConnected) {
    Store s;
    s.client_id = "client-1";
    s.access = "valid";
    s.expires = now_ - 10;
    spotify_store_save(s);
    EXPECT_EQ(spotify_access_token().error(), "not connected");
    EXPECT_EQ(spotify_get("/me", {}).error(), "not connected");
}

TEST(SpotifyTokenAnswer, AppliesAsTheRulesSay) {
    detail::set_spotify_clock_for_tests([] { return std::uint64_t{1000}; });
    struct Case {
        json answer;
        std::optional<std::string> access, refresh;
        std::uint64_t expires;
    };
    const Case cases[] = {
        {{{"access_token", "a2"}, {"expires_in", 3600.5}}, "a2", "r1", 4600},
        {{{"access_token", "a2"}, {"expires_in", -5}}, "a2", "r1", 4600},
        {{{"access_token", "a2"}, {"expires_in", 10}, {"refresh_token", "r2"}}, "a2", "r2", 1010},
        {{{"access_token", "a2"}, {"expires_in", "10"}}, "a2", "r1", 4600},
        {{{"refresh_token", "r2"}}, "a1", "r2", 5},
        {json::array({1}), "a1", "r1", 5},
    };
    for (const auto& c : cases) {
        Store s{"c", "r1", "a1", 5, std::nullopt, std::nullopt};
        apply_token_response(s, c.answer);
        EXPECT_EQ(s.access, c.access) << c.answer;
        EXPECT_EQ(s.refresh, c.refresh) << c.answer;
        EXPECT_EQ(s.expires, c.expires) << c.answer;
    }
    detail::spotify_api_reset_for_tests();
}

TEST_F(SpotifyTokens, ARefreshWithoutAccessTokenKeepsTheOldOne) {
    connect(10, "old-access");
    ASSERT_TRUE(fake_->configure({{"refreshAnswer", {{"refresh_token", "ref-new"}}}}));
    EXPECT_EQ(spotify_access_token(), "old-access");
    EXPECT_EQ(spotify_store_load().refresh, "ref-new");
    EXPECT_EQ(spotify_store_load().expires, now_ + 10);

    // None stored at all: nothing is saved.
    Store s{"client-1", "ref-new", std::nullopt, 0, std::nullopt, std::nullopt};
    spotify_store_save(s);
    ASSERT_TRUE(fake_->configure({{"refreshAnswer", {{"refresh_token", "ref-other"}}}}));
    EXPECT_EQ(spotify_access_token().error(), "no access token");
    EXPECT_EQ(spotify_store_load().refresh, "ref-new");
}

TEST_F(SpotifyTokens, FailedRefreshesKeepTheStore) {
    connect(0);
    const Store before = spotify_store_load();
    ASSERT_TRUE(fake_->configure({{"refreshStatus", 503}}));
    EXPECT_EQ(spotify_access_token().error(), "token: HTTP status 503");
    ASSERT_TRUE(fake_->configure({{"refreshStatus", 200}, {"refreshAnswer", "{\"access_token\": \"half"}}));
    auto broken = spotify_access_token();
    ASSERT_FALSE(broken);
    EXPECT_FALSE(broken.error().starts_with("token:")) << broken.error();
    EXPECT_EQ(broken.error().find("half"), std::string::npos) << "the reader quoted the answer: " << broken.error();
    EXPECT_EQ(spotify_store_load(), before);
}

TEST_F(SpotifyTokens, DueCallersShareOneRefresh) {
    connect(0);
    ASSERT_TRUE(fake_->configure({{"refreshDelayMs", 300}}));
    std::vector<std::string> got(4);
    std::vector<std::thread> threads;
    for (auto& g : got)
        threads.emplace_back([&g] {
            auto t = spotify_access_token();
            g = t ? *t : t.error();
        });
    for (auto& t : threads) t.join();
    EXPECT_EQ(fake_->requests_to("/api/token").size(), 1u);
    for (const auto& g : got) EXPECT_EQ(g, got[0]);
    EXPECT_EQ(spotify_store_load().access, got[0]);
}

TEST_F(SpotifyTokens, ARefreshOvertakenByALogoutIsDropped) {
    connect(0);
    ASSERT_TRUE(fake_->configure({{"refreshDelayMs", 400}}));
    std::thread logout([&] {
        while (fake_->requests_to("/api/token").empty()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        spotify_logout(shell::ShellHandle(shell_));
    });
    auto token = spotify_access_token();
    logout.join();
    EXPECT_EQ(token.error(), "not connected");
    const Store s = spotify_store_load();
    EXPECT_FALSE(s.refresh);
    EXPECT_FALSE(s.access);
    EXPECT_EQ(s.client_id, "client-1");
}

TEST_F(SpotifyTokens, TheStandInsHostMapSendsThePublicNamesToTheFake) {
    // The service's own addresses, as the program has them.
    detail::spotify_api_reset_for_tests();
    detail::set_spotify_clock_for_tests([this] { return now_; });
    const std::string to = "127.0.0.1:" + std::to_string(fake_->port());
    worldtest::write_text(world_.sim() / "hosts", "# the fake\naccounts.spotify.com " + to +
                                                      "\nnot a line\napi.spotify.com " + to + " extra\n" +
                                                      "api.spotify.com " + to + "\n");
    // A closed proxy, as the end-to-end harness sets: mapped hosts do not go through it.
    ::setenv("https_proxy", "http://127.0.0.1:9", 1);
    connect(0);
    auto track = spotify_currently_playing();
    ::unsetenv("https_proxy");
    ASSERT_TRUE(track) << track.error();
    ASSERT_TRUE(*track);
    EXPECT_EQ((*track)->uri, "spotify:track:1");
    const auto token = fake_->requests_to("/api/token");
    ASSERT_EQ(token.size(), 1u);
    EXPECT_EQ(token[0]["headers"]["host"], "accounts.spotify.com");
    const auto api = fake_->requests_to("/v1/me/player/currently-playing");
    ASSERT_EQ(api.size(), 1u);
    EXPECT_EQ(api[0]["headers"]["host"], "api.spotify.com");
}

class SpotifyWebApi : public SpotifyTest {
protected:
    void SetUp() override {
        SpotifyTest::SetUp();
        if (!IsSkipped()) connect();
    }
    // Runs a command of the table as the bridge would, on this thread.
    std::string run(const char* name, const char* args = "{}") {
        auto bound = table_.find(name)->bind(shell::ShellHandle(shell_),
                                             shell::Request("popup", name, args, shell::Responder()));
        if (!bound) return "argument error: " + bound.error();
        auto r = (*bound)();
        if (!r) return "error: " + r.error();
        return std::visit(
            [](const auto& v) -> std::string {
                using T = std::decay_t<decltype(v)>;
                if constexpr (std::is_same_v<T, shell::Bytes>)
                    return "bytes";
                else if constexpr (std::is_same_v<T, command::JsonText>)
                    return *v.text;
                else
                    return v.dump();
            },
            *r);
    }
    void switch_off() { world_.write_settings({{"services", {{"spotify", false}}}}); }
    command::CommandTable table_ = [] {
        command::CommandTable t;
        register_spotify_commands(t);
        return t;
    }();
};

TEST_F(SpotifyWebApi, EveryCommandIsRegisteredWithItsMode) {
    using command::CommandMode;
    const std::pair<const char*, CommandMode> expected[] = {
        {"spotify_status", CommandMode::Main},
        {"spotify_set_client", CommandMode::Main},
        {"spotify_logout", CommandMode::Main},
        {"spotify_track", CommandMode::TaskPool},
        {"spotify_like", CommandMode::TaskPool},
        {"spotify_playlists", CommandMode::TaskPool},
        {"spotify_add_to_playlist", CommandMode::TaskPool},
        {"spotify_login", CommandMode::TaskPool},
    };
    ASSERT_EQ(table_.size(), std::size(expected));
    for (const auto& [name, mode] : expected) {
        ASSERT_NE(table_.find(name), nullptr) << name;
        EXPECT_EQ(table_.find(name)->mode, mode) << name;
    }
    EXPECT_TRUE(run("spotify_like", R"({"on":"yes"})").starts_with("argument error")) << run("spotify_like", "{}");
}

TEST_F(SpotifyWebApi, TrackReadsThePlayingItemAndWhetherItIsSaved) {
    ASSERT_TRUE(fake_->configure({{"library", {"spotify:track:1"}}}));
    EXPECT_EQ(run("spotify_track"), R"({"uri":"spotify:track:1","name":"Песня","saved":true})");
    const auto contains = fake_->requests_to("/v1/me/library/contains");
    ASSERT_EQ(contains.size(), 1u);
    EXPECT_EQ(contains[0]["path"], "/v1/me/library/contains?uris=spotify%3Atrack%3A1");
    EXPECT_EQ(contains[0]["headers"]["authorization"], "Bearer valid");

    struct Case {
        json contains;
        const char* saved;
    };
    for (const Case& c : {Case{json::array(), "false"}, Case{"204", "false"}, Case{json::array({1}), "false"}}) {
        ASSERT_TRUE(fake_->configure({{"contains", c.contains}}));
        EXPECT_EQ(json::parse(run("spotify_track"))["saved"].dump(), c.saved) << c.contains;
    }
    ASSERT_TRUE(fake_->configure({{"contains", nullptr}, {"playing", {{"item", {{"uri", "spotify:track:2"}}}}}}));
    EXPECT_EQ(run("spotify_track"), R"({"uri":"spotify:track:2","name":"","saved":false})");
}

TEST_F(SpotifyWebApi, NothingPlaying) {
    for (const json& playing : {json(nullptr), json{{"item", {{"uri", 5}}}}, json{{"item", nullptr}}}) {
        ASSERT_TRUE(fake_->configure({{"playing", playing}}));
        EXPECT_EQ(run("spotify_track"), "null") << playing;
        EXPECT_EQ(run("spotify_like", R"({"on":true})"), "error: Сейчас ничего не играет");
        EXPECT_EQ(run("spotify_add_to_playlist", R"({"playlist":"p"})"), "error: Сейчас ничего не играет");
    }
}

TEST_F(SpotifyWebApi, FailuresCarryThePathOrTheReadersText) {
    ASSERT_TRUE(fake_->configure({{"playingStatus", 502}}));
    EXPECT_EQ(run("spotify_track"), "error: /me/player/currently-playing: HTTP status 502");
    ASSERT_TRUE(fake_->configure({{"playingStatus", 200}, {"playingBody", ""}}));
    const std::string empty = run("spotify_track");
    EXPECT_TRUE(empty.starts_with("error: ")) << empty;
    EXPECT_EQ(empty.find("/me/"), std::string::npos) << empty;
}

TEST_F(SpotifyWebApi, LikeSavesOrRemovesAndReadsTheStateBack) {
    EXPECT_EQ(run("spotify_like", R"({"on":true})"), "true");
    EXPECT_EQ(run("spotify_like", R"({"on":false})"), "false");
    const auto sent = fake_->requests_to("/v1/me/library?");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0]["method"], "PUT");
    EXPECT_EQ(sent[0]["path"], "/v1/me/library?uris=spotify%3Atrack%3A1");
    EXPECT_EQ(sent[1]["method"], "DELETE");

    ASSERT_TRUE(fake_->configure({{"likeStatus", 403}}));
    EXPECT_EQ(run("spotify_like", R"({"on":true})"), "error: library: HTTP status 403");
    // The change was made, only reading it back failed: the state asked for.
    ASSERT_TRUE(fake_->configure({{"likeStatus", 200}, {"containsStatus", 500}}));
    EXPECT_EQ(run("spotify_like", R"({"on":true})"), "true");
    EXPECT_EQ(run("spotify_like", R"({"on":false})"), "false");
}

TEST_F(SpotifyWebApi, PlaylistsPageThroughTheFirstFiveHundred) {
    ASSERT_TRUE(fake_->configure({{"playlists", {{"count", 50}}}}));
    EXPECT_EQ(json::parse(run("spotify_playlists")).size(), 50u);
    EXPECT_EQ(fake_->requests_to("/v1/me/playlists").size(), 2u);
    fake_->clear_log();
    ASSERT_TRUE(fake_->configure({{"playlists", {{"count", 600}}}}));
    const json list = json::parse(run("spotify_playlists"));
    EXPECT_EQ(list.size(), 500u);
    EXPECT_EQ(list.back()["id"], "p499");
    const auto pages = fake_->requests_to("/v1/me/playlists");
    ASSERT_EQ(pages.size(), 10u);
    EXPECT_EQ(pages[9]["path"], "/v1/me/playlists?limit=50&offset=450");
}

TEST_F(SpotifyWebApi, PlaylistsAreTheOwnAndTheCollaborativeOnes) {
    const json items = json::array({
        {{"id", "own"}, {"name", "Мой"}, {"owner", {{"id", "user-1"}}}, {"images", {{{"url", "https://i/1"}}}}},
        {{"id", "collab"}, {"name", "Общий"}, {"owner", {{"id", "other"}}}, {"collaborative", true}},
        {{"id", "followed"}, {"name", "Чужой"}, {"owner", {{"id", "other"}}}, {"collaborative", false}},
        {{"owner", {{"id", "user-1"}}}, {"images", json::array()}},
    });
    ASSERT_TRUE(fake_->configure({{"playlists", items}}));
    EXPECT_EQ(run("spotify_playlists"),
              R"([{"id":"own","name":"Мой","image":"https://i/1"},{"id":"collab","name":"Общий","image":null},)"
              R"({"id":"","name":"","image":null}])");
}

TEST_F(SpotifyWebApi, AddPostsTheTrackToTheEncodedPlaylist) {
    EXPECT_EQ(run("spotify_add_to_playlist", R"({"playlist":"a/b"})"), "null");
    const auto posts = fake_->requests_to("/v1/playlists/");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0]["path"], "/v1/playlists/a%2Fb/items");
    EXPECT_EQ(posts[0]["body"], "{\n  \"uris\": [\n    \"spotify:track:1\"\n  ]\n}");
    ASSERT_TRUE(fake_->configure({{"addStatus", 404}}));
    EXPECT_EQ(run("spotify_add_to_playlist", R"({"playlist":"x"})"), "error: playlist: HTTP status 404");
}

TEST_F(SpotifyWebApi, TheServiceSwitchOff) {
    switch_off();
    EXPECT_EQ(run("spotify_track"), "null");
    EXPECT_EQ(run("spotify_playlists"), "[]");
    EXPECT_EQ(run("spotify_like", R"({"on":true})"), "error: Spotify выключен в настройках");
    EXPECT_EQ(run("spotify_add_to_playlist", R"({"playlist":"p"})"), "error: Spotify выключен в настройках");
    EXPECT_TRUE(fake_->requests().empty());
    EXPECT_EQ(json::parse(run("spotify_status"))["connected"], true);

    for (const json& services : {json{{"spotify", true}}, json{{"spotify", 0}}, json::array(), json("x")}) {
        EXPECT_TRUE(spotify_service_on(services)) << services;
    }
    EXPECT_FALSE(spotify_service_on(json{{"spotify", false}}));
}

TEST_F(SpotifyWebApi, NotConnected) {
    spotify_logout(shell::ShellHandle(shell_));
    EXPECT_EQ(run("spotify_track"), "error: not connected");
    EXPECT_EQ(run("spotify_like", R"({"on":true})"), "error: not connected");
    EXPECT_EQ(run("spotify_playlists"), "error: not connected");
    EXPECT_EQ(run("spotify_add_to_playlist", R"({"playlist":"p"})"), "error: not connected");
}

TEST_F(SpotifyWebApi, StatusClientIdAndLogout) {
    const char* connected =
        R"({"client_id":"client-1","connected":true,"user":"Тест","redirect":"http://127.0.0.1:43821/callback"})";
    EXPECT_EQ(run("spotify_status"), connected);
    EXPECT_EQ(run("spotify_set_client", R"({"clientId":"  client-1 \t"})"), "null");
    EXPECT_EQ(spotify_store_load().refresh, "ref-0");  // the same id: tokens kept
    ASSERT_EQ(shell_->events_named("spotify").size(), 1u);
    EXPECT_EQ(shell_->events_named("spotify")[0].dump(), json::parse(connected).dump());

    EXPECT_EQ(run("spotify_set_client", R"({"clientId":" other "})"), "null");
    EXPECT_EQ(run("spotify_status"),
              R"({"client_id":"other","connected":false,"user":null,"redirect":"http://127.0.0.1:43821/callback"})");
    EXPECT_EQ(spotify_store_load(), (Store{"other", std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt}));

    connect();
    EXPECT_EQ(run("spotify_logout"), "null");
    EXPECT_EQ(spotify_store_load(), (Store{"client-1", std::nullopt, std::nullopt, 0, std::nullopt, std::nullopt}));
    EXPECT_EQ(state::hub_get_ordered("spotify")->dump(),
              R"({"client_id":"client-1","connected":false,"user":null,"redirect":"http://127.0.0.1:43821/callback"})");
    EXPECT_EQ(run("spotify_set_client", "{}").rfind("argument error", 0), 0u);
}

}  // namespace
}  // namespace kelvane::media
