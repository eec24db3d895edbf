// How the media widgets join the program (state/subsystem.hpp). Their settings reactions
// (state::music_blocked_changed, state::music_device_changed) join once the media and music
// volume workers take commands.
#include "media/media_sessions.hpp"
#include "media/spotify.hpp"
#include "media/volume.hpp"
#include "state/settings_reactions.hpp"

namespace kelvane::media {

const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "media",
        .register_commands = &register_volume_commands,
        .settings_reactions = {},
        .starters =
            {
                // The default output device first, then the music device.
                state::thread_starter(StartStage::Background, 40, "volume_thread",
                                      [](shell::ShellHandle app) { volume_thread(app, false); }),
                state::thread_starter(StartStage::Background, 41, "music_volume_thread",
                                      [](shell::ShellHandle app) { volume_thread(app, true); }),
                state::thread_starter(StartStage::Background, 50, "media_thread",
                                      [](shell::ShellHandle app) { media_thread(app); }),
                {StartStage::Background, 70, "spotify_status",
                 [](const shell::ShellHandle& app) { publish_spotify_status(app); }},
            },
    };
    return s;
}

}  // namespace kelvane::media
