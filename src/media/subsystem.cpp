// How the media widgets join the program (state/subsystem.hpp).
#include "media/subsystem.hpp"

#include <nlohmann/json.hpp>

#include "media/media_sessions.hpp"
#include "media/mixer.hpp"
#include "media/spotify.hpp"
#include "media/volume.hpp"
#include "state/settings.hpp"

namespace kelvane::media {

namespace {

using base::Json;

void register_commands(command::CommandTable& t) {
    register_volume_commands(t);
    register_media_commands(t);
    register_mixer_commands(t);
    register_spotify_commands(t);
}

// A member of the music widget's options, null when absent.
Json music_option(const state::Settings& s, const char* key) {
    const Json& opts = s.widget_opts;
    if (!opts.is_object()) return nullptr;
    auto music = opts.find("music");
    if (music == opts.end() || !music->is_object()) return nullptr;
    auto it = music->find(key);
    return it == music->end() ? Json(nullptr) : *it;
}

}  // namespace

state::SettingsReaction music_blocked_reaction(std::function<void()> resync) {
    return {"music_blocked",
            [](const state::Settings& old, const state::Settings& now) {
                return !base::json_equal(music_option(old, "blocked"), music_option(now, "blocked"));
            },
            [resync = std::move(resync)](const shell::ShellHandle&, const state::Settings&, const state::Settings&) {
                if (resync) resync();
            }};
}

state::SettingsReaction music_device_reaction(std::function<void()> changed) {
    return {"music_device",
            [](const state::Settings& old, const state::Settings& now) {
                return !base::json_equal(music_option(old, "device"), music_option(now, "device"));
            },
            [changed = std::move(changed)](const shell::ShellHandle&, const state::Settings&, const state::Settings&) {
                if (changed) changed();
            }};
}

const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "media",
        .register_commands = register_commands,
        .settings_reactions =
            {
                music_blocked_reaction([] { media_tx().send(MediaCommand::Resync); }),
                music_device_reaction([] { music_volume_tx().send({VolumeCommand::Kind::DeviceChanged}); }),
            },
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
