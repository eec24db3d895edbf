#pragma once
// Signing in to Spotify: the authorization-code flow with PKCE (S256) as a public client,
// the browser's redirect taken by a short-lived listener on 127.0.0.1:43821.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "command/command_table.hpp"
#include "shell/handle.hpp"

namespace kelvane::media {

inline constexpr std::uint16_t kSpotifyLoginPort = 43821;

using LoginClock = std::chrono::steady_clock;

// What a sign-in reaches outside itself.
struct LoginEnv {
    std::function<std::expected<void, std::string>(const std::string& url)> open_url;
    std::function<LoginClock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
    std::function<void()> publish;
};

// The program's own: the system's browser, clock and sleep, the hub.
LoginEnv spotify_login_env(const shell::ShellHandle& app);

// The whole flow, one sign-in at a time ("Вход уже идёт: ..." for a second one).
std::expected<void, std::string> spotify_login(const LoginEnv& env);
std::expected<void, std::string> run_spotify_login(const LoginEnv& env);

// The decoded value of the first parameter called `name`.
std::optional<std::string> parse_callback_query(std::string_view query, std::string_view name);
// The whole HTTP answer carrying the result page.
std::string login_result_response(bool ok, std::string_view title, std::string_view text,
                                  const std::optional<std::string>& user);
// The authorization page's address for these values.
std::string spotify_authorize_url(std::string_view client_id, std::string_view challenge, std::string_view state);

void register_spotify_login_command(command::CommandTable& t);

namespace detail {
void spotify_login_reset_for_tests();
}  // namespace detail

}  // namespace kelvane::media
