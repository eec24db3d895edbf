// The sign-in: its listener on 127.0.0.1:43821 against a test "browser" that follows the
// local fake's authorize page and then talks to the listener over plain sockets. Every
// test here takes the port, so ctest runs them one at a time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "media/spotify_login.hpp"
#include "media/spotify_world.hpp"
#include "platform/loopback.hpp"

namespace kelvane::media {
namespace {

using mediatest::SpotifyTest;
using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::seconds;

// Connects to the listener, sends `bytes` (in pieces `gap` apart when given) and reads
// until the listener closes. "" when it closed without answering.
// A connection to the listener; -1 when none came.
int connect_to_listener() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(kSpotifyLoginPort);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// `give_up`: how long to wait for the answer at most (0: without a limit).
std::string talk(const std::vector<std::string>& pieces, milliseconds gap = milliseconds(0),
                 seconds give_up = seconds(0)) {
    const int fd = connect_to_listener();
    if (fd < 0) return "no connection";
    if (give_up.count()) {
        const timeval tv{static_cast<time_t>(give_up.count()), 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    for (const auto& p : pieces) {
        if (gap.count()) std::this_thread::sleep_for(gap);
        if (::send(fd, p.data(), p.size(), MSG_NOSIGNAL) < 0) break;
    }
    std::string out;
    char buf[4096];
    for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0;) out.append(buf, static_cast<std::size_t>(n));
    ::close(fd);
    return out;
}

std::string get_line(const std::string& target) {
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1:43821\r\n\r\n";
}

const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

class SpotifyLogin : public SpotifyTest {
protected:
    void SetUp() override {
        SpotifyTest::SetUp();
        if (IsSkipped()) return;
        media::Store s;
        s.client_id = " client-1 ";
        spotify_store_save(s);
        env_.now = [this] { return LoginClock::time_point(milliseconds(clock_.load())); };
        env_.sleep = [](milliseconds d) { std::this_thread::sleep_for(d); };
        env_.publish = [this] { publish_spotify_status(shell::ShellHandle(shell_)); };
        env_.open_url = [this](const std::string& url) -> std::expected<void, std::string> {
            url_ = url;
            browser_ = std::thread([this, url] { browse_(url); });
            return {};
        };
    }
    void TearDown() override {
        if (browser_.joinable()) browser_.join();
        SpotifyTest::TearDown();
    }
    // The callback target the fake's authorize page sends the browser to ("" when it refused).
    std::string follow(const std::string& url) {
        platform::HttpsClient c;
        platform::HttpsRequest r;
        r.url = url;
        r.max_redirects = 0;  // the browser's own step: the redirect itself is the answer
        auto answer = c.get(r);
        if (!answer || answer->status != 302) return "";
        const std::string location = answer->header("location").value_or("");
        const std::string origin = "http://127.0.0.1:43821";
        return location.starts_with(origin) ? location.substr(origin.size()) : "";
    }
    // The value of a query parameter of a target, as it stands.
    static std::string param(const std::string& target, const std::string& name) {
        const auto at = target.find(name + "=");
        if (at == std::string::npos) return "";
        const auto end = target.find('&', at);
        return target.substr(at + name.size() + 1, end == std::string::npos ? end : end - at - name.size() - 1);
    }

    LoginEnv env_;
    std::atomic<long long> clock_{0};
    std::function<void(const std::string&)> browse_ = [](const std::string&) {};
    std::thread browser_;
    std::string url_;
};

TEST_F(SpotifyLogin, CompletesAfterTheIconRequestAndAWrongState) {
    std::vector<std::string> answers;
    browse_ = [&](const std::string& url) {
        const std::string target = follow(url);
        answers.push_back(talk({get_line("/favicon.ico")}));
        std::string wrong = target;
        const auto at = wrong.find("state=") + 6;
        wrong[at] = wrong[at] == 'A' ? 'B' : 'A';
        answers.push_back(talk({get_line(wrong)}));
        std::string error_wrong = "/callback?error=access_denied&state=nope";
        answers.push_back(talk({get_line(error_wrong)}));
        // More letters after the callback path still count.
        answers.push_back(talk({get_line("/callbackX" + target.substr(9))}));
    };
    auto result = spotify_login(env_);
    browser_.join();
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(answers.size(), 4u);
    EXPECT_EQ(answers[0], kNotFound);
    EXPECT_EQ(answers[1], "");
    EXPECT_EQ(answers[2], "");
    EXPECT_TRUE(answers[3].starts_with("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n")) << answers[3];
    EXPECT_NE(answers[3].find("<h1>Готово</h1>"), std::string::npos);
    EXPECT_NE(answers[3].find("Вы вошли как <b>Тест &amp; &lt;Друг&gt;</b>"), std::string::npos);

    // The address: encoded Client ID, scope and redirect, a 43-character challenge and a
    // 16-character state (the fake checked the verifier against the challenge itself).
    EXPECT_TRUE(url_.starts_with(fake_->base_url() + "/authorize?response_type=code&client_id=client-1&scope=user-read-"
                                                     "currently-playing%20user-read-playback-state%20"))
        << url_;
    EXPECT_NE(url_.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A43821%2Fcallback&code_challenge_method=S256&"),
              std::string::npos);
    EXPECT_EQ(param(url_, "code_challenge").size(), 43u);
    EXPECT_EQ(param(url_, "state").size(), 16u);
    const auto exchange = fake_->requests_to("/api/token");
    ASSERT_EQ(exchange.size(), 1u);
    const std::string body = exchange[0]["body"];
    EXPECT_TRUE(body.starts_with("grant_type=authorization_code&code=")) << body;
    EXPECT_NE(body.find("&redirect_uri=http%3A%2F%2F127.0.0.1%3A43821%2Fcallback&client_id=client-1&code_verifier="),
              std::string::npos);
    EXPECT_EQ(param(body, "code_verifier").size(), 64u);

    const Store s = spotify_store_load();
    EXPECT_EQ(s.client_id, " client-1 ");
    EXPECT_TRUE(s.refresh);
    EXPECT_EQ(s.user_id, "user-1");
    EXPECT_EQ(s.user_name, "Тест & <Друг>");
    ASSERT_FALSE(shell_->events_named("spotify").empty());
    EXPECT_EQ(shell_->events_named("spotify").back()["connected"], true);
    EXPECT_EQ(file_text().find(*s.refresh), std::string::npos);
}

TEST_F(SpotifyLogin, ADeniedSignInLeavesTheStore) {
    ASSERT_TRUE(fake_->configure({{"deny", true}}));
    const Store before = spotify_store_load();
    std::string page;
    browse_ = [&](const std::string& url) { page = talk({get_line(follow(url))}); };
    auto result = spotify_login(env_);
    browser_.join();
    EXPECT_EQ(result.error(), "Spotify: access_denied");
    EXPECT_NE(page.find("<h1>Вход отменён</h1>"), std::string::npos) << page;
    EXPECT_EQ(page.find("Вы вошли как"), std::string::npos);
    EXPECT_EQ(spotify_store_load(), before);
    EXPECT_TRUE(shell_->events_named("spotify").empty());
}

TEST_F(SpotifyLogin, FailedExchangesSaveNothing) {
    struct Case {
        json config;
        std::string error;
    };
    const Case cases[] = {
        {{{"codeStatus", 500}}, "token: HTTP status 500"},
        {{{"codeAnswer", {{"access_token", "acc-x"}, {"expires_in", 3600}}}}, "Spotify не выдал токен обновления"},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(fake_->configure({{"reset", true}}));
        ASSERT_TRUE(fake_->configure(c.config));
        const Store before = spotify_store_load();
        std::string page;
        browse_ = [&](const std::string& url) { page = talk({get_line(follow(url))}); };
        auto result = spotify_login(env_);
        browser_.join();
        EXPECT_EQ(result.error(), c.error) << c.config;
        EXPECT_NE(page.find("<h1>Не получилось</h1>"), std::string::npos) << page;
        EXPECT_EQ(spotify_store_load(), before) << c.config;
    }
}

TEST_F(SpotifyLogin, ALogoutOrAnotherClientIdDuringTheSignInEndsIt) {
    const std::function<void()> changes[] = {
        [this] { spotify_logout(shell::ShellHandle(shell_)); },
        [this] { spotify_set_client(shell::ShellHandle(shell_), "client-2"); },
    };
    for (const auto& change : changes) {
        spotify_store_save(Store{.client_id = "client-1"});
        std::string page;
        browse_ = [&](const std::string& url) {
            const std::string target = follow(url);
            change();
            page = talk({get_line(target)});
        };
        auto result = spotify_login(env_);
        browser_.join();
        ASSERT_FALSE(result);
        EXPECT_TRUE(result.error().starts_with("Вход прерван")) << result.error();
        EXPECT_NE(page.find("<h1>Не получилось</h1>"), std::string::npos) << page;
        EXPECT_FALSE(spotify_store_load().refresh);
        EXPECT_TRUE(fake_->requests_to("/v1/me").empty());
    }
}

TEST_F(SpotifyLogin, RefusalsBeforeTheBrowser) {
    {
        auto taken = platform::LoopbackListener::listen(kSpotifyLoginPort, 1);
        ASSERT_TRUE(taken) << taken.error();
        EXPECT_EQ(spotify_login(env_).error(), "Порт 43821 занят другой программой (Address already in use)");
    }
    env_.open_url = [](const std::string&) -> std::expected<void, std::string> {
        return std::unexpected(std::string("Не удалось открыть ссылку (код 2)"));
    };
    EXPECT_EQ(spotify_login(env_).error(), "Не удалось открыть ссылку (код 2)");
    spotify_store_save(Store{.client_id = " \t "});
    EXPECT_EQ(spotify_login(env_).error(), "Сначала впишите Client ID");
}

TEST_F(SpotifyLogin, OneAtATimeAndTheTimeLimit) {
    std::atomic<bool> opened{false};
    env_.open_url = [&](const std::string&) -> std::expected<void, std::string> {
        opened = true;
        return {};
    };
    std::expected<void, std::string> first;
    std::thread t([&] { first = spotify_login(env_); });
    while (!opened) std::this_thread::sleep_for(milliseconds(5));
    EXPECT_EQ(spotify_login(env_).error(), "Вход уже идёт: закончите его в браузере");
    clock_ += 300'000;  // exactly the limit: still waiting
    std::this_thread::sleep_for(milliseconds(400));
    clock_ += 1;
    t.join();
    EXPECT_EQ(first.error(), "Время входа вышло");
    // The flag is clear and the port free again.
    env_.sleep = [this](milliseconds d) { clock_ += d.count() * 1000; };
    EXPECT_EQ(spotify_login(env_).error(), "Время входа вышло");
}

TEST_F(SpotifyLogin, SlowAndSilentConnectionsAreHeldFiveSecondsAtMost) {
    std::vector<std::pair<std::string, double>> answers;
    browse_ = [&](const std::string& url) {
        const std::string target = follow(url);
        auto timed = [&](auto f) {
            const auto start = std::chrono::steady_clock::now();
            std::string a = f();
            answers.emplace_back(a, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        };
        timed([] { return talk({}); });
        // A byte a second never ends the line: cut off at five seconds all the same.
        timed([] { return talk({"G", "E", "T", " ", "/", "c", "a", "l", "l"}, milliseconds(900)); });
        // A line beyond 8 KiB is cut there without waiting for its end.
        timed([] { return talk({"GET /" + std::string(20000, 'a')}); });
        talk({get_line(target)});
    };
    auto result = spotify_login(env_);
    browser_.join();
    ASSERT_TRUE(result) << result.error();
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& [a, secs] : answers) EXPECT_EQ(a, kNotFound);
    EXPECT_GT(answers[0].second, 4.5);
    EXPECT_LT(answers[0].second, 7.0);
    EXPECT_LT(answers[1].second, 7.0);
    EXPECT_LT(answers[2].second, 3.0);
}

// Silent local clients hold only themselves: with a hundred of them open, the browser's
// callback that comes after them is answered and the sign-in ends.
TEST_F(SpotifyLogin, ManySilentConnectionsDoNotHoldTheCallback) {
    std::string answer;
    std::size_t opened = 0;
    browse_ = [&](const std::string& url) {
        const std::string target = follow(url);
        std::vector<int> silent;
        for (int i = 0; i < 100; ++i)
            if (const int fd = connect_to_listener(); fd >= 0) silent.push_back(fd);
        opened = silent.size();
        // Served one after the other, the callback would wait 100 times five seconds.
        answer = talk({get_line(target)}, milliseconds(0), seconds(60));
        for (const int fd : silent) ::close(fd);
    };
    auto result = spotify_login(env_);
    browser_.join();
    EXPECT_EQ(opened, 100u);
    ASSERT_TRUE(result) << result.error();
    EXPECT_TRUE(answer.starts_with("HTTP/1.1 200 OK\r\n")) << answer;
    EXPECT_NE(answer.find("<h1>Готово</h1>"), std::string::npos);
}

TEST(SpotifyCallbackQuery, FirstParameterDecoded) {
    struct Case {
        const char* query;
        const char* name;
        std::optional<std::string> value;
    };
    const Case cases[] = {
        {"code=a&state=b", "state", "b"},
        {"state=1&state=2", "state", "1"},
        {"State=1", "state", std::nullopt},
        {"state&state=x", "state", "x"},
        {"error=access%5fdenied+now%2", "error", "access_denied now%2"},
        {"e=%zz%4", "e", "%zz%4"},
        {"e=%FF", "e", "\xEF\xBF\xBD"},
        {"e=", "e", ""},
        {"", "e", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_callback_query(c.query, c.name), c.value) << c.query;
}

TEST(SpotifyResultPage, FillsTheTemplate) {
    const std::string ok = login_result_response(true, "T<", "X", std::string("a&b<c>"));
    const auto body_at = ok.find("\r\n\r\n") + 4;
    EXPECT_EQ(ok.substr(0, body_at), "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
                                         std::to_string(ok.size() - body_at) + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(ok.find("<title>T< · Kelvane</title>"), std::string::npos);
    EXPECT_NE(ok.find("#1ed760"), std::string::npos);
    EXPECT_NE(ok.find("Вы вошли как <b>a&amp;b&lt;c&gt;</b>"), std::string::npos);
    EXPECT_NE(ok.find("Эту вкладку можно закрыть и вернуться к рабочему столу."), std::string::npos);
    const std::string failed = login_result_response(false, "T", "X", std::nullopt);
    EXPECT_NE(failed.find("--status: #e24b4b"), std::string::npos);
    EXPECT_NE(failed.find("✕"), std::string::npos);
    EXPECT_EQ(failed.find("class=\"user\""), std::string::npos);
    EXPECT_NE(failed.find("Вкладку можно закрыть."), std::string::npos);
}

}  // namespace
}  // namespace kelvane::media
