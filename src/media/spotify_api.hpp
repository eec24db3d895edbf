#pragma once
// Access tokens of the stored account and authorised calls of the Spotify Web API. Every
// call blocks on the network: pool threads only, never the main thread.
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "media/spotify_store.hpp"
#include "platform/https.hpp"

namespace kelvane::media {

using Pairs = std::vector<std::pair<std::string, std::string>>;

inline constexpr std::string_view kSpotifyRedirectUri = "http://127.0.0.1:43821/callback";

struct SpotifyTrackRef {
    std::string uri;
    std::string name;
};

// application/x-www-form-urlencoded bytes (space "+", letters, digits and *-._ kept).
std::string form_encode(std::string_view text);
// Letters, digits and -._~ kept, every other byte %XX.
std::string percent_encode(std::string_view text);

// Whole seconds since 1970 (0 before it).
std::uint64_t spotify_now();

// The accounts service (authorize page, token endpoint) and the Web API base.
std::string spotify_accounts_base();
std::string spotify_api_base();

std::expected<std::string, std::string> spotify_access_token();
std::expected<base::Json, std::string> spotify_token_request(const Pairs& pairs);
void apply_token_response(Store& store, const base::Json& answer);
// A JSON answer, nothing for a 204, or the error text.
std::expected<std::optional<base::Json>, std::string> spotify_get(std::string_view path, const Pairs& query);
std::expected<std::optional<SpotifyTrackRef>, std::string> spotify_currently_playing();

// One request on a client of the pool (a client serves one call at a time; an idle one
// keeps its connection for the next call).
std::expected<platform::HttpsResponse, std::string> spotify_send(const platform::HttpsRequest& request);
// The client's description of a failed exchange: its own text, or the answer's status.
std::optional<std::string> spotify_failure(const std::expected<platform::HttpsResponse, std::string>& answer);
// An answer's body as JSON, or the reader's description of why it is none.
std::expected<base::Json, std::string> spotify_read_json(const platform::HttpsResponse& answer);
// "?a=b&c=d" for the pairs (empty for none).
std::string spotify_query(const Pairs& query);

namespace detail {
// Points the accounts service and the Web API at local servers. Tests only.
void set_spotify_endpoints_for_tests(std::string accounts, std::string api);
// The seconds clock of the token rules. Tests only; an empty function restores the system's.
void set_spotify_clock_for_tests(std::function<std::uint64_t()> now);
void spotify_api_reset_for_tests();
}  // namespace detail

}  // namespace kelvane::media
