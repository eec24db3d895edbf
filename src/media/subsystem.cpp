// How the media widgets join the program (state/subsystem.hpp).
#include "media/media_sessions.hpp"
#include "media/mixer.hpp"
#include "media/threads.hpp"
#include "media/volume.hpp"
#include "state/settings_reactions.hpp"

namespace kelvane::media {

namespace {
void register_commands(command::CommandTable& t) {
    register_volume_commands(t);
    register_media_commands(t);
    register_mixer_commands(t);
}
}  // namespace

const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "media",
        .register_commands = register_commands,
        .settings_reactions =
            {
                state::music_blocked_changed([] { media_tx().send(MediaCommand::Resync); }),
                state::music_device_changed(
                    [] { music_volume_tx().send({VolumeCommand::Kind::DeviceChanged}); }),
            },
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
