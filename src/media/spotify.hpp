#pragma once
// The Spotify account behind the music widget.
#include "shell/handle.hpp"

namespace kelvane::media {

// Publishes the topic `spotify` from the token store.
void publish_spotify_status(const shell::ShellHandle& app);

}  // namespace kelvane::media
