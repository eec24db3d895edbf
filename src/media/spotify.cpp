#include "media/spotify.hpp"

namespace kelvane::media {

void publish_spotify_status(const shell::ShellHandle&) {
    // Not built yet: the Spotify token status; nothing is published.
}

}  // namespace kelvane::media
