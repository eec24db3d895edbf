// How the media widgets join the program (state/subsystem.hpp).
#include "media/subsystem.hpp"

#include "media/media_sessions.hpp"
#include "media/spotify.hpp"
#include "media/volume.hpp"

namespace kelvane::media {

const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "media",
        .register_commands = &register_volume_commands,
        // The music widget's reactions (its blocked list, its device) join once the media
        // and music volume workers take commands; core's order has their place.
        .settings_reactions = {},
        .starters =
            {
                // The default output device first, then the music device.
                state::thread_starter(StartStage::Background, "volume_thread",
                                      [](shell::ShellHandle app) { volume_thread(app, false); }),
                state::thread_starter(StartStage::Background, "music_volume_thread",
                                      [](shell::ShellHandle app) { volume_thread(app, true); }),
                state::thread_starter(StartStage::Background, "media_thread",
                                      [](shell::ShellHandle app) { media_thread(app); }),
                {StartStage::Background, "spotify_status",
                 [](const shell::ShellHandle& app) { publish_spotify_status(app); }},
            },
    };
    return s;
}

}  // namespace kelvane::media
