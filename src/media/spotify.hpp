#pragma once
// The Spotify account behind the music widget: its status topic `spotify` and commands.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "shell/handle.hpp"

namespace kelvane::media {

struct SpotifyPlaylist {
    std::string id;
    std::string name;
    std::optional<std::string> image;
};

// Publishes the topic `spotify` from the token store.
void publish_spotify_status(const shell::ShellHandle& app);
// {client_id, connected, user, redirect}, in that order.
base::OrderedJson spotify_status();
void spotify_set_client(const shell::ShellHandle& app, std::string_view client_id);
void spotify_logout(const shell::ShellHandle& app);

// The service switch: only services.spotify == false turns it off.
bool spotify_service_on(const base::Json& services);

// The blocking work of the network commands (the switch is checked by their callers).
std::expected<base::OrderedJson, std::string> spotify_track();
std::expected<bool, std::string> spotify_like(bool on);
std::expected<std::vector<SpotifyPlaylist>, std::string> spotify_playlists();
std::expected<void, std::string> spotify_add_to_playlist(std::string_view playlist);

// How often a sign-in was overtaken by a logout or a Client ID change.
std::uint64_t spotify_account_generation();

void register_spotify_commands(command::CommandTable& t);

namespace detail {
void spotify_reset_for_tests();
}  // namespace detail

}  // namespace kelvane::media
