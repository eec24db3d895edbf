#include "media/threads.hpp"

namespace kelvane::media {

// These bodies arrive with the media features; until then each thread ends at once and
// nothing is published.
void volume_thread(shell::ShellHandle, bool) {}
void media_thread(shell::ShellHandle) {}
void publish_spotify_status(const shell::ShellHandle&) {}

}  // namespace kelvane::media
