#include "media/media_sessions.hpp"

namespace kelvane::media {

void media_thread(shell::ShellHandle) {
    // Not built yet: the media session watch; the thread ends at once and publishes nothing.
}

}  // namespace kelvane::media
