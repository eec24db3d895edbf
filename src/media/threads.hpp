#pragma once
// Thread bodies and start-up calls of the media subsystem that the setup step uses.
#include "shell/handle.hpp"

namespace kelvane::media {

// Publishes the topic `spotify` from the token store.
void publish_spotify_status(const shell::ShellHandle& app);

}  // namespace kelvane::media
