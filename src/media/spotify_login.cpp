#include "media/spotify_login.hpp"

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "media/spotify.hpp"
#include "media/spotify_api.hpp"
#include "media/spotify_store.hpp"
#include "platform/crypto.hpp"
#include "platform/loopback.hpp"
#include "platform/shell_execute.hpp"
#include "platform/system.hpp"
#include "shell/spawn.hpp"

namespace kelvane::media {

namespace {

using base::Json;
using std::chrono::milliseconds;

constexpr std::string_view kScope =
    "user-read-currently-playing user-read-playback-state user-library-read user-library-modify "
    "playlist-read-private playlist-read-collaborative playlist-modify-private playlist-modify-public";
constexpr auto kTimeLimit = std::chrono::seconds(300);
constexpr milliseconds kAcceptPoll{150};
// A connection is held this long at most, however slowly its bytes come.
constexpr milliseconds kConnectionLimit{5000};
constexpr std::size_t kRequestLineLimit = 8 * 1024;
// Connections served at once; one past this is closed unanswered.
constexpr std::size_t kServedAtOnce = 256;

constexpr std::string_view kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

struct Busy {
    std::mutex mutex;
    bool busy = false;
};

Busy& busy() {
    static Busy b;
    return b;
}

constexpr std::string_view kPage = R"(<!doctype html>
<html lang="ru">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>{title} · Kelvane</title>
<style>
:root {
  --bg: #0b0b0d;
  --card: rgba(255, 255, 255, 0.04);
  --stroke: rgba(255, 255, 255, 0.08);
  --text: #f2f2f3;
  --dim: #9a9aa2;
  --mute: #66666e;
  --status: {color};
}
* { box-sizing: border-box; }
html, body { margin: 0; height: 100%; }
body {
  min-height: 100vh;
  display: flex;
  flex-direction: column;
  align-items: center;
  justify-content: center;
  background:
    radial-gradient(600px 360px at 50% 30%, color-mix(in srgb, var(--status) 16%, transparent), transparent),
    var(--bg);
  color: var(--text);
  font: 15px/1.5 "Segoe UI Variable Text", "Segoe UI", system-ui, sans-serif;
}
.card {
  width: calc(100% - 32px);
  max-width: 420px;
  padding: 32px 28px 20px;
  border-radius: 24px;
  border: 1px solid var(--stroke);
  background: var(--card);
  backdrop-filter: blur(24px);
  box-shadow: 0 24px 60px rgba(0, 0, 0, 0.45);
  text-align: center;
  animation: rise 420ms ease-out both;
}
@keyframes rise { from { opacity: 0; transform: translateY(12px); } to { opacity: 1; transform: none; } }
.row { display: flex; align-items: center; justify-content: center; margin-bottom: 20px; }
.badge {
  width: 56px; height: 56px; border-radius: 16px;
  display: flex; align-items: center; justify-content: center;
  background: linear-gradient(145deg, #26262b, #121215);
  border: 1px solid var(--stroke);
  font-weight: 700; font-size: 20px; letter-spacing: 0.5px;
}
.badge span { color: var(--status); }
.link { position: relative; width: 44px; border-top: 2px dashed var(--stroke); }
.mark {
  position: absolute; left: 50%; top: 50%;
  width: 24px; height: 24px; margin: -13px 0 0 -12px; border-radius: 50%;
  display: flex; align-items: center; justify-content: center;
  background: var(--status); color: var(--bg); font-size: 14px; font-weight: 700;
  animation: pop 500ms 200ms cubic-bezier(0.2, 1.4, 0.4, 1) both;
}
@keyframes pop { from { transform: scale(0); } to { transform: scale(1); } }
.spotify { width: 56px; height: 56px; border-radius: 50%; background: #1ed760; display: flex; align-items: center; justify-content: center; }
h1 { margin: 0 0 8px; font-size: 24px; font-weight: 650; }
p { margin: 0 0 16px; color: var(--dim); }
.user {
  display: inline-flex; align-items: center; gap: 8px; margin-bottom: 16px;
  padding: 6px 14px; border-radius: 999px; border: 1px solid var(--stroke); background: var(--card);
}
.dot { width: 8px; height: 8px; border-radius: 50%; background: #1ed760; box-shadow: 0 0 8px #1ed760; }
.hint { border-top: 1px solid var(--stroke); padding-top: 14px; font-size: 13px; color: var(--mute); }
</style>
</head>
<body>
<main class="card">
  <div class="row">
    <div class="badge">K<span>V</span></div>
    <div class="link"><div class="mark">{mark}</div></div>
    <div class="spotify"><svg width="30" height="30" viewBox="0 0 24 24" aria-hidden="true"><path fill="none" stroke="#000" stroke-linecap="round" stroke-width="2.2" d="M5 8.5c4.6-1.4 9.6-1 13.6 1.2M6 12.3c3.8-1 7.8-.6 11 1M7 15.8c3-.7 6-.4 8.4.8"/></svg></div>
  </div>
  <h1>{title}</h1>
  <p>{text}</p>
  {user}
  <div class="hint">{hint}</div>
</main>
</body>
</html>
)";

void replace_all(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
}

std::string html_escape(std::string_view text) {
    std::string s(text);
    replace_all(s, "&", "&amp;");
    replace_all(s, "<", "&lt;");
    replace_all(s, ">", "&gt;");
    return s;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Same length and bytes, in time that does not depend on where they differ.
bool same_secret(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    unsigned char diff = 0;
    for (std::size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
    return diff == 0;
}

// The first line of the request, or "" when it is no UTF-8; read for kConnectionLimit at
// most, and kRequestLineLimit bytes at most.
std::string read_request_line(platform::TcpConnection& conn) {
    const auto until = LoginClock::now() + kConnectionLimit;
    std::string line;
    while (line.size() < kRequestLineLimit) {
        const auto left = std::chrono::duration_cast<milliseconds>(until - LoginClock::now());
        if (left.count() <= 0) break;
        (void)conn.set_blocking(left);
        auto chunk = conn.read_some(kRequestLineLimit - line.size());
        if (!chunk || chunk->empty()) break;
        line += *chunk;
        if (const auto lf = line.find('\n'); lf != std::string::npos) {
            line.resize(lf + 1);
            break;
        }
    }
    if (!base::is_valid_utf8(line)) return "";
    return line;
}

std::vector<std::string_view> words_of(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (i < line.size()) {
        while (i < line.size() && space(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !space(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

void answer_page(platform::TcpConnection& conn, bool ok, std::string_view title, std::string_view text,
                 const std::optional<std::string>& user) {
    (void)conn.write_all(login_result_response(ok, title, text, user));
}

const std::string kFailedTitle = "Не получилось";
const std::string kInterrupted = "Вход прерван: учётная запись Spotify изменилась в настройках";

// What one connection did to the flow: nothing (wait on), or its end.
using Outcome = std::optional<std::expected<void, std::string>>;

struct Flow {
    std::string client_id;
    std::string verifier;
    std::string state;
    std::uint64_t generation = 0;
};

// `claim` is asked once a callback of this flow carries an answer; only the one connection
// it grants goes on to the token exchange.
Outcome handle_connection(platform::TcpConnection conn, const Flow& flow, const LoginEnv& env,
                          const std::function<bool()>& claim) {
    const std::string line = read_request_line(conn);
    const auto words = words_of(line);
    if (words.size() < 2 || words[1].size() < 9 || !words[1].starts_with("/callback")) {
        (void)conn.write_all(kNotFound);
        return std::nullopt;
    }
    const std::string_view target = words[1];
    const auto q = target.find('?');
    const std::string_view query = q == std::string_view::npos ? std::string_view() : target.substr(q + 1);
    const auto state = parse_callback_query(query, "state");
    if (!state || !same_secret(*state, flow.state)) return std::nullopt;
    const auto error = parse_callback_query(query, "error");
    const auto code = parse_callback_query(query, "code");
    if (!error && !code) return std::nullopt;
    if (!claim()) return std::nullopt;
    if (error) {
        answer_page(conn, false, "Вход отменён", "Spotify не дал доступ. Попробуйте ещё раз из настроек Kelvane.",
                    std::nullopt);
        return std::unexpected("Spotify: " + *error);
    }

    auto answer = spotify_token_request({{"grant_type", "authorization_code"},
                                         {"code", *code},
                                         {"redirect_uri", std::string(kSpotifyRedirectUri)},
                                         {"client_id", flow.client_id},
                                         {"code_verifier", flow.verifier}});
    if (!answer) {
        answer_page(conn, false, kFailedTitle, "Проверьте Client ID и Redirect URI в приложении Spotify.",
                    std::nullopt);
        return std::unexpected(answer.error());
    }
    // Without a refresh token the account would stay connected for an hour at most.
    const bool has_refresh =
        answer->is_object() && answer->contains("refresh_token") && (*answer)["refresh_token"].is_string();
    if (!has_refresh) {
        answer_page(conn, false, kFailedTitle,
                    "Spotify не выдал токен обновления. Попробуйте ещё раз из настроек Kelvane.", std::nullopt);
        return std::unexpected(std::string("Spotify не выдал токен обновления"));
    }
    bool overtaken = false;
    spotify_store_update([&](Store& s) {
        // A logout or another Client ID since the start: the user no longer wants this one.
        if (spotify_account_generation() != flow.generation) {
            overtaken = true;
            return false;
        }
        apply_token_response(s, *answer);
        return true;
    });
    if (overtaken) {
        answer_page(conn, false, kFailedTitle, "Вход прерван в настройках Kelvane.", std::nullopt);
        return std::unexpected(kInterrupted);
    }

    Json me;
    if (auto got = spotify_get("/me", {}); got && *got) me = std::move(**got);
    const Store saved = spotify_store_update([&](Store& s) {
        if (spotify_account_generation() != flow.generation) {
            overtaken = true;
            return false;
        }
        s.user_id.reset();
        s.user_name.reset();
        if (me.is_object()) {
            auto id = me.find("id");
            auto name = me.find("display_name");
            if (id != me.end() && id->is_string()) s.user_id = id->get<std::string>();
            if (name != me.end() && name->is_string())
                s.user_name = name->get<std::string>();
            else
                s.user_name = s.user_id;
        }
        return true;
    });
    if (overtaken) {
        answer_page(conn, false, kFailedTitle, "Вход прерван в настройках Kelvane.", std::nullopt);
        return std::unexpected(kInterrupted);
    }
    answer_page(conn, true, "Готово", "Kelvane подключён к Spotify: лайки и плейлисты теперь прямо из виджета музыки.",
                saved.user_name);
    if (env.publish) env.publish();
    return std::expected<void, std::string>();
}

// What the connections of one sign-in share. Each connection is served on a thread of its
// own, so a slow or silent client holds only itself; this lives as long as the last of them.
struct Serving {
    Flow flow;
    LoginEnv env;
    std::mutex mutex;
    bool claimed = false;  // a callback of this flow is being answered
    bool over = false;     // the sign-in has ended: a late callback changes nothing
    std::size_t open = 0;  // connections being served
    Outcome outcome;
};

void serve(const std::shared_ptr<Serving>& s, platform::TcpConnection conn) {
    {
        std::lock_guard lock(s->mutex);
        if (s->open >= kServedAtOnce) return;  // closed unanswered
        ++s->open;
    }
    auto held = std::make_shared<platform::TcpConnection>(std::move(conn));
    shell::spawn_detached("spotify-callback", [s, held] {
        bool mine = false;
        const auto claim = [&] {
            std::lock_guard lock(s->mutex);
            if (s->claimed || s->over) return false;
            return mine = s->claimed = true;
        };
        Outcome o = handle_connection(std::move(*held), s->flow, s->env, claim);
        std::lock_guard lock(s->mutex);
        --s->open;
        if (mine && o)
            s->outcome = std::move(o);
        else if (mine)
            s->claimed = false;
    });
}

}  // namespace

std::optional<std::string> parse_callback_query(std::string_view query, std::string_view name) {
    std::size_t start = 0;
    while (start <= query.size()) {
        const std::size_t amp = query.find('&', start);
        const std::string_view piece = query.substr(start, amp == std::string_view::npos ? amp : amp - start);
        const auto eq = piece.find('=');
        if (eq != std::string_view::npos && piece.substr(0, eq) == name) {
            const std::string_view raw = piece.substr(eq + 1);
            std::string bytes;
            for (std::size_t i = 0; i < raw.size(); ++i) {
                if (raw[i] == '+') {
                    bytes += ' ';
                } else if (raw[i] == '%' && i + 2 < raw.size() && hex_value(raw[i + 1]) >= 0 &&
                           hex_value(raw[i + 2]) >= 0) {
                    bytes += static_cast<char>(hex_value(raw[i + 1]) * 16 + hex_value(raw[i + 2]));
                    i += 2;
                } else {
                    bytes += raw[i];
                }
            }
            return base::utf16_to_utf8(base::utf8_to_utf16(bytes));  // ill-formed bytes: U+FFFD
        }
        if (amp == std::string_view::npos) break;
        start = amp + 1;
    }
    return std::nullopt;
}

std::string login_result_response(bool ok, std::string_view title, std::string_view text,
                                  const std::optional<std::string>& user) {
    std::string block;
    if (user)
        block = "<div class=\"user\"><span class=\"dot\"></span>Вы вошли как <b>" + html_escape(*user) + "</b></div>";
    std::string page(kPage);
    replace_all(page, "{color}", ok ? "#1ed760" : "#e24b4b");
    replace_all(page, "{mark}", ok ? "✓" : "✕");
    replace_all(page, "{title}", title);
    replace_all(page, "{text}", text);
    replace_all(page, "{user}", block);
    replace_all(page, "{hint}",
                ok ? "Эту вкладку можно закрыть и вернуться к рабочему столу." : "Вкладку можно закрыть.");
    return "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
}

std::string spotify_authorize_url(std::string_view client_id, std::string_view challenge, std::string_view state) {
    return spotify_accounts_base() + "/authorize?response_type=code&client_id=" + percent_encode(client_id) +
           "&scope=" + percent_encode(kScope) + "&redirect_uri=" + percent_encode(kSpotifyRedirectUri) +
           "&code_challenge_method=S256&code_challenge=" + std::string(challenge) + "&state=" + std::string(state);
}

std::expected<void, std::string> run_spotify_login(const LoginEnv& env) {
    Flow flow;
    {
        // The generation is taken with the Client ID, so a change right after counts.
        const Store s = spotify_store_update([&](Store&) {
            flow.generation = spotify_account_generation();
            return false;
        });
        flow.client_id = std::string(base::unicode_trim(s.client_id));
    }
    if (flow.client_id.empty()) return std::unexpected(std::string("Сначала впишите Client ID"));

    auto listener = platform::LoopbackListener::listen(kSpotifyLoginPort, 128);
    if (!listener)
        return std::unexpected("Порт " + std::to_string(kSpotifyLoginPort) + " занят другой программой (" +
                               listener.error() + ")");
    if (auto nb = listener->set_non_blocking(); !nb) return std::unexpected(nb.error());

    flow.verifier = platform::base64url(platform::random_bytes(48));
    flow.state = platform::base64url(platform::random_bytes(12));
    const std::string challenge = platform::base64url(platform::sha256(flow.verifier));
    // Taken before the browser opens: whoever watches the browser sees the limit already set.
    const auto deadline = env.now() + kTimeLimit;
    if (auto opened = env.open_url(spotify_authorize_url(flow.client_id, challenge, flow.state)); !opened)
        return std::unexpected(opened.error());

    auto serving = std::make_shared<Serving>();
    serving->flow = std::move(flow);
    serving->env = env;
    // However the wait ends, a connection still being read afterwards changes nothing.
    struct End {
        std::shared_ptr<Serving> s;
        ~End() {
            std::lock_guard lock(s->mutex);
            s->over = true;
        }
    } end{serving};

    for (;;) {
        {
            std::lock_guard lock(serving->mutex);
            if (serving->outcome) return std::move(*serving->outcome);
            // A callback being answered is finished, even past the limit.
            if (!serving->claimed && env.now() > deadline) return std::unexpected(std::string("Время входа вышло"));
        }
        auto conn = listener->accept();
        if (!conn) return std::unexpected(conn.error());
        if (!*conn) {
            env.sleep(kAcceptPoll);
            continue;
        }
        serve(serving, std::move(**conn));
    }
}

std::expected<void, std::string> spotify_login(const LoginEnv& env) {
    {
        std::lock_guard g(busy().mutex);
        if (busy().busy) return std::unexpected(std::string("Вход уже идёт: закончите его в браузере"));
        busy().busy = true;
    }
    std::expected<void, std::string> result;
    try {
        result = run_spotify_login(env);
    } catch (const std::exception& e) {
        result = std::unexpected(std::string(e.what()));
    }
    std::lock_guard g(busy().mutex);
    busy().busy = false;
    return result;
}

LoginEnv spotify_login_env(const shell::ShellHandle& app) {
    LoginEnv env;
    env.open_url = [](const std::string& url) -> std::expected<void, std::string> {
        (void)platform::CoInitializeEx(platform::COINIT_APARTMENTTHREADED);
        const std::intptr_t rc = platform::open_address(url);
        if (rc > 32) return {};
        return std::unexpected("Не удалось открыть ссылку (код " + std::to_string(rc) + ")");
    };
    env.now = [] { return LoginClock::now(); };
    env.sleep = [](milliseconds d) { std::this_thread::sleep_for(d); };
    env.publish = [app] { publish_spotify_status(app); };
    return env;
}

void register_spotify_login_command(command::CommandTable& t) {
    t.add("spotify_login", command::CommandMode::TaskPool,
          [](const command::CommandContext& c) { return spotify_login(spotify_login_env(c.shell)); });
}

namespace detail {
void spotify_login_reset_for_tests() {
    std::lock_guard g(busy().mutex);
    busy().busy = false;
}
}  // namespace detail

}  // namespace kelvane::media
