#include "media/threads.hpp"

namespace kelvane::media {

void volume_thread(shell::ShellHandle, bool) {
    // Not built yet: the volume watch; the thread ends at once and publishes nothing.
}
void media_thread(shell::ShellHandle) {
    // Not built yet: the media session watch; the thread ends at once and publishes nothing.
}
void publish_spotify_status(const shell::ShellHandle&) {
    // Not built yet: the Spotify token status; nothing is published.
}

}  // namespace kelvane::media
