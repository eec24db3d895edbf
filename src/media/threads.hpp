#pragma once
// Thread bodies and start-up calls of the media subsystem that the setup step uses.
#include "shell/handle.hpp"

namespace kelvane::media {

// music false: follows the default output device, publishes `volume`; true: the music
// device of the settings, publishes `music-volume` and `audio-devices`.
void volume_thread(shell::ShellHandle app, bool music);
// Follows the system media sessions, publishes `media-sources` and `media`.
void media_thread(shell::ShellHandle app);
// Publishes the topic `spotify` from the token store.
void publish_spotify_status(const shell::ShellHandle& app);

}  // namespace kelvane::media
