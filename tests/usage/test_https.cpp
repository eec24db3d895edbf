// The poller and its HTTPS client against a local TLS server (usage_server.mjs), with the
// program's own token and settings files on a stand-in world and a fake clock.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>

#include <nlohmann/json.hpp>

#include "claude_home.hpp"
#include "platform/https.hpp"
#include "support/standin_world.hpp"
#include "tls_server.hpp"
#include "usage/claude_commands.hpp"
#include "usage/claude_poller.hpp"
#include "usage/claude_token.hpp"

namespace kelvane::usage {
namespace {

namespace fs = std::filesystem;

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

class ClaudeHttps : public usagetest::ClaudeHomeTest {
protected:
    static void SetUpTestSuite() { server_ = new usagetest::TlsServer(); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override {
        if (!server_->ok()) GTEST_SKIP() << "no local TLS server (openssl or node missing)";
        detail::set_claude_endpoint_for_tests(server_->base_url());
        trust_only(server_->ca_file());
    }

    // The stand-in's certificate store holds this CA file and nothing else.
    void trust_only(const std::string& ca_file) {
        const fs::path certs = world_.sim() / "certs";
        fs::remove_all(certs);
        fs::create_directories(certs);
        if (!ca_file.empty()) fs::copy_file(ca_file, certs / "test-ca.pem");
    }

    // The program's environment for the poller, on a fake clock.
    PollerEnv env() {
        PollerEnv e = claude_env(shell::ShellHandle(shell_));
        e.now = [this] { return now_; };
        e.wall_ms = [this] { return std::chrono::duration_cast<milliseconds>(now_.time_since_epoch()).count(); };
        e.diag = [this](const std::string& s) { diags_.push_back(s); };
        return e;
    }
    // A poller state whose fetch is due now.
    PollerState due_now() const {
        PollerState st;
        st.next_fetch = st.not_before = now_;
        return st;
    }
    // One cycle with the environment as it is now (endpoint, files, clock).
    CycleOutcome cycle(PollerState& st) {
        auto e = env();
        return claude_cycle(st, e);
    }
    void settings(const json& claude) { world_.write_settings({{"claude", claude}}); }
    void credentials(const std::string& token) {
        worldtest::write_text(ClaudeHomeTest::credentials(), json{{"claudeAiOauth", {{"accessToken", token}}}}.dump());
    }
    json topic() const {
        auto events = shell_->events_named("claude");
        return events.empty() ? json() : events.back();
    }

    static usagetest::TlsServer* server_;
    std::shared_ptr<worldtest::RecordingShell> shell_ = std::make_shared<worldtest::RecordingShell>();
    PollClock::time_point now_{std::chrono::hours(5000)};
    std::vector<std::string> diags_;
};
usagetest::TlsServer* ClaudeHttps::server_ = nullptr;

TEST_F(ClaudeHttps, OwnTokenFillsSessionWeekAndModel) {
    settings({{"source", "token"}, {"interval", 1}});
    ASSERT_TRUE(claude_set_token(" ok \n"));
    const auto before = server_->requests().size();
    PollerState st = due_now();
    EXPECT_EQ(cycle(st).wait, minutes(1));
    const json t = topic();
    EXPECT_EQ(t["session"], (json{{"pct", 42.5}, {"resets", 1740830400000}}));
    EXPECT_EQ(t["week"], (json{{"pct", 7.0}, {"resets", 1740823200250}}));
    EXPECT_EQ(t["model"], (json{{"name", "Opus"}, {"pct", 12.0}, {"resets", 1740787200000}}));
    EXPECT_TRUE(t["error"].is_null());
    EXPECT_TRUE(diags_.empty()) << diags_.front();

    const auto reqs = server_->requests();
    ASSERT_EQ(reqs.size(), before + 1);
    const json& r = reqs.back();
    EXPECT_EQ(r["path"], "/api/oauth/usage");
    EXPECT_EQ(r["headers"]["authorization"], "Bearer ok");
    EXPECT_EQ(r["headers"]["anthropic-beta"], "oauth-2025-04-20");
}

struct HttpsCase {
    const char* name;
    std::string source;  // "token": claude.json, else the credentials file
    std::string token;   // the server answers by it
    std::string error;
    milliseconds wait;
};

class ClaudeHttpsAnswers : public ClaudeHttps, public ::testing::WithParamInterface<HttpsCase> {};

TEST_P(ClaudeHttpsAnswers, FollowTheErrorTable) {
    const auto& c = GetParam();
    settings({{"source", c.source}, {"interval", 3}});
    if (c.source == "token")
        ASSERT_TRUE(claude_set_token(c.token));
    else
        credentials(c.token);
    PollerState st = due_now();
    EXPECT_EQ(cycle(st).wait, c.wait);
    ASSERT_EQ(diags_.size(), 1u);
    EXPECT_EQ(diags_[0], c.error);
    EXPECT_EQ(topic()["error"], c.error);
    // The token is in no diagnostic and no topic.
    EXPECT_EQ(topic().dump().find(c.token), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ClaudeHttpsAnswers,
    ::testing::Values(HttpsCase{"Expired401ClaudeCode", "auto", "s401", "токен истёк — откройте Claude Code",
                                minutes(3)},
                      HttpsCase{"Expired401OwnToken", "token", "s401", "токен не подходит или истёк", minutes(3)},
                      HttpsCase{"RetryAfter30", "token", "s429-30", "слишком много запросов к API", seconds(60)},
                      HttpsCase{"RetryAfter120", "auto", "s429-120", "слишком много запросов к API", seconds(120)},
                      HttpsCase{"NoRetryAfter", "auto", "s429", "слишком много запросов к API", minutes(5)},
                      HttpsCase{"ServerError", "auto", "s500", "ошибка API 500", seconds(120)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ClaudeHttps, NoJsonBodyAndBadTransportWaitTwoMinutes) {
    settings({{"source", "auto"}});
    credentials("notjson");
    PollerState st = due_now();
    EXPECT_EQ(cycle(st).wait, seconds(120));
    ASSERT_EQ(diags_.size(), 1u);
    EXPECT_NE(diags_[0].find("at line 1"), std::string::npos) << diags_[0];

    // A server whose certificate no trusted CA signed.
    trust_only(server_->other_ca_file());
    credentials("ok");
    now_ += seconds(120);
    EXPECT_EQ(cycle(st).wait, seconds(120));
    ASSERT_EQ(diags_.size(), 2u);
    EXPECT_TRUE(diags_[1].starts_with("нет связи: ")) << diags_[1];
    EXPECT_EQ(st.failures, 2u);
}

TEST_F(ClaudeHttps, TokenThatIsNoHeaderValueIsNeverSent) {
    settings({{"source", "auto"}});
    credentials("ok\r\nX-Injected: 1");
    const auto before = server_->requests().size();
    PollerState st = due_now();
    EXPECT_EQ(cycle(st).wait, seconds(120));
    ASSERT_EQ(diags_.size(), 1u);
    EXPECT_TRUE(diags_[0].starts_with("нет связи: ")) << diags_[0];
    EXPECT_EQ(diags_[0].find("Injected"), std::string::npos);
    EXPECT_EQ(server_->requests().size(), before);
}

TEST_F(ClaudeHttps, PlainOldOwnTokenIsUsedAndStoredProtected) {
    settings({{"source", "token"}});
    worldtest::write_text(world_.data_dir() / "claude.json", R"({"token":"ok"})");
    PollerState st = due_now();
    cycle(st);
    EXPECT_TRUE(topic()["error"].is_null());
    EXPECT_EQ(worldtest::read_text(world_.data_dir() / "claude.json").find("\"ok\""), std::string::npos);
    EXPECT_EQ(read_own_claude_token(), "ok");
}

// ---- the client itself ----

platform::HttpsRequest request(const std::string& token, milliseconds timeout = seconds(15)) {
    platform::HttpsRequest r;
    r.headers = {{"Authorization", "Bearer " + token}};
    r.timeout = timeout;
    return r;
}

TEST_F(ClaudeHttps, ClientKeepsItsConnectionBetweenRequests) {
    platform::HttpsClient client;
    for (int i = 0; i < 3; ++i) {
        auto r = request("ok");
        r.url = server_->base_url() + "/api/oauth/usage";
        auto answer = client.get(r);
        ASSERT_TRUE(answer) << answer.error();
        EXPECT_EQ(answer->status, 200);
    }
    EXPECT_EQ(client.connections_opened(), 1);
}

TEST_F(ClaudeHttps, ServerIsTrustedOnlyWhileItsCaIsInTheStandInsStore) {
    const fs::path certs = world_.sim() / "certs";
    auto asks = [&] {
        // A new client each time: a kept connection would skip the handshake.
        platform::HttpsClient client;
        auto r = request("ok");
        r.url = server_->base_url() + "/api/oauth/usage";
        return client.get(r);
    };
    ASSERT_TRUE(asks()) << "trusted with its CA in certs/";

    struct Step {
        const char* name;
        std::function<void()> make;
        bool trusted;
    };
    const std::string ca = worldtest::read_text(server_->ca_file());
    const std::string other = worldtest::read_text(server_->other_ca_file());
    const Step steps[] = {
        {"an empty store", [&] { trust_only(""); }, false},
        {"no store folder", [&] { fs::remove_all(certs); }, false},
        {"another CA only", [&] { trust_only(server_->other_ca_file()); }, false},
        {"its CA in a file that is no .pem",
         [&] {
             trust_only("");
             worldtest::write_text(certs / "test-ca.crt", ca);
         },
         false},
        // Files are read whole: several CAs in one, with text around them, and a broken
        // file beside them that must not take the others (or the system's) away.
        {"its CA among others, beside a broken file",
         [&] {
             trust_only("");
             worldtest::write_text(certs / "a-bundle.pem", "notes\n" + other + "between\n" + ca + "after\n");
             worldtest::write_text(certs / "b-broken.pem", "-----BEGIN CERTIFICATE-----\nnot base64");
         },
         true},
        {"its CA again in its own file", [&] { trust_only(server_->ca_file()); }, true},
    };
    for (const auto& step : steps) {
        step.make();
        const auto answer = asks();
        EXPECT_EQ(answer.has_value(), step.trusted) << step.name << ": " << (answer ? "" : answer.error());
        if (answer) {
            EXPECT_EQ(answer->status, 200) << step.name;
        }
    }
}

TEST_F(ClaudeHttps, ClientTellsABrokenBodyFromNoAnswer) {
    platform::HttpsClient client;
    auto big = request("big");
    big.url = server_->base_url() + "/";
    auto answer = client.get(big);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 200);
    ASSERT_TRUE(answer->body_error);

    auto slow = request("slow", milliseconds(300));
    slow.url = server_->base_url() + "/";
    answer = client.get(slow);
    ASSERT_TRUE(answer) << answer.error();
    ASSERT_TRUE(answer->body_error);

    auto limited = request("s429-7");
    limited.url = server_->base_url() + "/";
    answer = client.get(limited);
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(answer->status, 429);
    EXPECT_EQ(answer->header("retry-after"), "7");

    // Nothing listens there: no answer at all.
    auto closed = request("ok");
    closed.url = "https://127.0.0.1:1/";
    EXPECT_FALSE(client.get(closed));
    // Only HTTPS is spoken.
    auto plain = request("ok");
    plain.url = "http" + server_->base_url().substr(5) + "/";
    EXPECT_FALSE(client.get(plain));
}

}  // namespace
}  // namespace kelvane::usage
