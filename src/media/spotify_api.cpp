/*
 * Carries requests to the accounts service and the Web API and keeps the stored access token
 * usable. A Web API read asks for a token first, which comes from the store or from a refresh,
 * then goes out on a pooled client and has its status checked before its body is parsed. Refreshes
 * are serialised by one mutex, and their results are written only if the store still holds the
 * refresh token that was sent. The pool has its own mutex, which is not held during a request, so
 * calls can run side by side.
 */
#include "media/spotify_api.hpp"

#include <chrono>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"

namespace kelvane::media {

namespace {

// Bases without a version path: spotify_api_base adds "/v1" itself, so a replacement for tests
// must leave it out.
struct Endpoints {
    std::string accounts = "https://accounts.spotify.com";
    std::string api = "https://api.spotify.com";
};

base::Guarded<Endpoints>& endpoints() {
    static base::Guarded<Endpoints> e;
    return e;
}

// Holds an empty function unless a test sets one; spotify_now then falls through to the system
// clock.
base::Guarded<std::function<std::uint64_t()>>& test_clock() {
    static base::Guarded<std::function<std::uint64_t()>> c;
    return c;
}

// Idle clients, each keeping its connection for the next call.
struct Pool {
    std::mutex mutex;
    std::vector<std::unique_ptr<platform::HttpsClient>> idle;
};

Pool& pool() {
    static Pool p;
    return p;
}

// Limits the clients kept for reuse, not the number of calls under way.
constexpr std::size_t kIdleClients = 4;

// Due callers wait here for the one refresh in flight instead of posting their own.
std::mutex& refresh_lock() {
    static std::mutex m;
    return m;
}

constexpr char kHex[] = "0123456789ABCDEF";

// Spelled out instead of using isalnum, whose answer depends on the locale.
bool ascii_alnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// The reader's message without what it quotes of the text, which may be part of a token.
std::string unquoted(const std::string& message) {
    const auto quote = message.find("; last read");
    if (quote == std::string::npos) return message;
    const auto at = message.rfind(" at line ");
    std::string out = message.substr(0, quote);
    if (at != std::string::npos && at > quote) out += message.substr(at);
    return out;
}

}  // namespace

// Differs from percent_encode in three characters: "a b~*" gives "a+b%7E*" here and "a%20b~%2A"
// there. Request bodies use this one, paths and queries the other.
std::string form_encode(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        // Plain char may be signed; without the cast a byte such as 0xC3 could turn negative and
        // index outside kHex. As unsigned it splits into 12 and 3, giving "%C3".
        const auto c = static_cast<unsigned char>(ch);
        if (ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out += ch;
        } else if (c == ' ') {
            out += '+';
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string percent_encode(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (ascii_alnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

// A clock set before 1970 gives a negative count, which would wrap to a huge number if cast
// directly.
std::uint64_t spotify_now() {
    if (auto clock = test_clock().get()) return clock();
    const auto s =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return s.count() < 0 ? 0 : static_cast<std::uint64_t>(s.count());
}

std::string spotify_accounts_base() { return endpoints().get().accounts; }
std::string spotify_api_base() { return endpoints().get().api + "/v1"; }

// Takes the most recently returned client, or makes one when none is idle. The client goes back
// after a failed exchange too, as failure is reported through the result.
std::expected<platform::HttpsResponse, std::string> spotify_send(const platform::HttpsRequest& request) {
    std::unique_ptr<platform::HttpsClient> client;
    {
        std::lock_guard g(pool().mutex);
        if (!pool().idle.empty()) {
            client = std::move(pool().idle.back());
            pool().idle.pop_back();
        }
    }
    if (!client) client = std::make_unique<platform::HttpsClient>();
    auto answer = client->request(request);
    std::lock_guard g(pool().mutex);
    // With four already idle the client is not put back. It was declared before the guard, so it
    // is destroyed after the mutex is released.
    if (pool().idle.size() < kIdleClients) pool().idle.push_back(std::move(client));
    return answer;
}

// The order matters: without an answer there is no status to read, and a status of 400 or more
// outranks a body that also failed to arrive. Statuses below 400 with an intact body count as
// success.
std::optional<std::string> spotify_failure(const std::expected<platform::HttpsResponse, std::string>& answer) {
    if (!answer) return answer.error();
    if (answer->status >= 400) return "HTTP status " + std::to_string(answer->status);
    if (answer->body_error) return *answer->body_error;
    return std::nullopt;
}

std::expected<base::Json, std::string> spotify_read_json(const platform::HttpsResponse& answer) {
    auto doc = base::parse_json_text(answer.body);
    if (!doc) return std::unexpected(unquoted(doc.error()));
    return std::move(*doc);
}

// An empty string so far means the first pair: {limit, 50} and {offset, 100} give
// "?limit=50&offset=100".
std::string spotify_query(const Pairs& query) {
    std::string out;
    for (const auto& [name, value] : query) {
        out += out.empty() ? '?' : '&';
        out += percent_encode(name);
        out += '=';
        out += percent_encode(value);
    }
    return out;
}

// Sends the pairs as a form without an Authorization header, so client_id has to be among them
// where the service needs it. The store is left alone; the caller applies the answer.
std::expected<base::Json, std::string> spotify_token_request(const Pairs& pairs) {
    std::string body;
    for (const auto& [name, value] : pairs) {
        if (!body.empty()) body += '&';
        body += form_encode(name);
        body += '=';
        body += form_encode(value);
    }
    platform::HttpsRequest r;
    r.method = "POST";
    r.url = spotify_accounts_base() + "/api/token";
    r.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    r.body = std::move(body);
    auto answer = spotify_send(r);
    if (auto failed = spotify_failure(answer)) return std::unexpected("token: " + *failed);
    return spotify_read_json(*answer);
}

// Members that are missing or not text leave the stored ones in place, so an answer without a new
// refresh token keeps the old one.
void apply_token_response(Store& store, const base::Json& answer) {
    if (!answer.is_object()) return;
    if (auto a = answer.find("access_token"); a != answer.end() && a->is_string()) {
        store.access = a->get<std::string>();
        std::uint64_t in = 3600;
        // Unsigned values are accepted before the signed test, since a very large one could look
        // negative as int64. A negative, fractional or missing lifetime falls back to 3600
        // seconds.
        if (auto e = answer.find("expires_in");
            e != answer.end() && e->is_number_integer() && (e->is_number_unsigned() || e->get<std::int64_t>() >= 0))
            in = e->get<std::uint64_t>();
        store.expires = spotify_now() + in;
    }
    if (auto r = answer.find("refresh_token"); r != answer.end() && r->is_string())
        store.refresh = r->get<std::string>();
}

// Returns the stored token while more than 60 seconds remain, otherwise refreshes it. With expires
// at 4600 the last second that still reuses it is 4539.
std::expected<std::string, std::string> spotify_access_token() {
    // Deferred so that callers with a fresh token take no lock. Once taken it is held across later
    // rounds until the function returns.
    std::unique_lock refreshing(refresh_lock(), std::defer_lock);
    // A due caller spends the first round taking the lock, which leaves three for refreshing when
    // the account keeps changing underneath.
    for (int round = 0; round < 4; ++round) {
        const Store s = spotify_store_load();
        if (s.access && s.expires > spotify_now() + 60) return *s.access;
        if (!s.refresh) return std::unexpected(std::string("not connected"));
        // A caller that had to wait looks again: the refresh it waited for may have done.
        if (!refreshing.owns_lock()) {
            refreshing.lock();
            continue;
        }
        // Copied so that the update below can tell whether the store still holds the token this
        // answer belongs to.
        const std::string sent = *s.refresh;
        auto answer = spotify_token_request(
            {{"grant_type", "refresh_token"}, {"refresh_token", sent}, {"client_id", s.client_id}});
        if (!answer) return std::unexpected(answer.error());
        bool stale = false;
        const Store now = spotify_store_update([&](Store& cur) {
            // A logout or a new sign-in while the refresh was under way wins over it.
            if (cur.refresh != sent) {
                stale = true;
                return false;
            }
            apply_token_response(cur, *answer);
            return cur.access.has_value();
        });
        if (stale) continue;
        if (!now.access) return std::unexpected(std::string("no access token"));
        return *now.access;
    }
    return std::unexpected(std::string("no access token"));
}

// The outer error is a failed call, an empty optional is a 204, and otherwise there is a parsed
// document. Callers have to test both layers before reading it.
std::expected<std::optional<base::Json>, std::string> spotify_get(std::string_view path, const Pairs& query) {
    auto token = spotify_access_token();
    if (!token) return std::unexpected(token.error());
    platform::HttpsRequest r;
    r.url = spotify_api_base() + std::string(path) + spotify_query(query);
    r.headers = {{"Authorization", "Bearer " + *token}};
    auto answer = spotify_send(r);
    if (auto failed = spotify_failure(answer)) return std::unexpected(std::string(path) + ": " + *failed);
    if (answer->status == 204) return std::optional<base::Json>();
    auto doc = spotify_read_json(*answer);
    if (!doc) return std::unexpected(doc.error());
    return std::optional<base::Json>(std::move(*doc));
}

// No document, no item object or no text uri counts as nothing playing, not as an error. A missing
// name leaves "" since the uri alone is enough to act on the track.
std::expected<std::optional<SpotifyTrackRef>, std::string> spotify_currently_playing() {
    auto answer = spotify_get("/me/player/currently-playing", {});
    if (!answer) return std::unexpected(answer.error());
    if (!*answer || !(*answer)->is_object()) return std::optional<SpotifyTrackRef>();
    const base::Json& doc = **answer;
    auto item = doc.find("item");
    if (item == doc.end() || !item->is_object()) return std::optional<SpotifyTrackRef>();
    auto uri = item->find("uri");
    if (uri == item->end() || !uri->is_string()) return std::optional<SpotifyTrackRef>();
    SpotifyTrackRef t{uri->get<std::string>(), ""};
    if (auto name = item->find("name"); name != item->end() && name->is_string()) t.name = name->get<std::string>();
    return std::optional<SpotifyTrackRef>(std::move(t));
}

namespace detail {

void set_spotify_endpoints_for_tests(std::string accounts, std::string api) {
    endpoints().set(Endpoints{std::move(accounts), std::move(api)});
}

void set_spotify_clock_for_tests(std::function<std::uint64_t()> now) { test_clock().set(std::move(now)); }

// Dropping the idle clients also drops connections they kept to a test's servers.
void spotify_api_reset_for_tests() {
    endpoints().set(Endpoints{});
    test_clock().set({});
    std::lock_guard g(pool().mutex);
    pool().idle.clear();
}

}  // namespace detail

}  // namespace kelvane::media
