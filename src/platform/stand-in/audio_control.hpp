#pragma once
// Part of the stand-in's control interface (control.hpp): the Core Audio endpoints and the
// media sessions (core_audio.hpp, media_session.hpp). Both live in files under the stand-in
// root that the model watches; a test, the virtual screen or another process changing them
// raises the system's notifications on the model's own thread.
//
// audio.json:
//   { "devices": [
//       { "id": "{0.0.0.00000000}.{speakers}",
//         "name": "Speakers (USB Audio)",    // PKEY_Device_FriendlyName; absent: unreadable
//         "form": 1,                         // PKEY_AudioEndpoint_FormFactor; absent: unreadable
//         "flow": "render",                  // or "capture"
//         "state": 1,                        // DEVICE_STATE_*, default 1 (active)
//         "level": 0.5, "muted": false,      // the endpoint volume
//         "level_readable": true,            // false: GetMasterVolumeLevelScalar fails
//         "sessions": [
//           { "pid": 1234,                   // a real process, or instead:
//             "exe": "C:\\Apps\\player.exe", // a foreign process made for it
//             "system": false,               // the system-sounds session
//             "state": 1,                    // AudioSessionState
//             "level": 1.0, "muted": false } ] } ],
//     "default": { "console": id, "multimedia": id, "communications": id },  // render; a
//                                            // plain id text stands for all three roles
//     "default_capture": { ... } }           // the same for capture
// Missing or unreadable: no devices. The program's SetMasterVolumeLevelScalar, SetMute,
// session setters and SetDefaultEndpoint write the file back.
//
// media.json:
//   { "sessions": [
//       { "id": "a",                         // identity across changes; default the source
//         "source": "Spotify.exe",           // SourceAppUserModelId; absent: unreadable
//         "title": "Song", "artist": "Band", // a *_utf16 list of units instead stands for
//                                            // text with raw UTF-16 (a lone surrogate ...)
//         "properties": true,                // false: TryGetMediaPropertiesAsync fails
//         "status": 4,                       // PlaybackStatus; absent: unreadable
//         "timeline": { "start": 0, "end": 180000, "position": 42000,   // milliseconds
//                       "updated": 1700000000000 },                     // ms since 1970
//         "cover": "cover.png",              // a file (relative: to the root); absent: none
//         "skips": { "previous": 0, "next": 0 } } ],   // written by the program's skips
//     "current": "a" }                       // the id of GetCurrentSession; absent: none
// Play/pause flips "status" between 4 and 5 (from anything else to 4) and raises
// PlaybackInfoChanged, as a player would.
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

namespace kelvane::platform::standin {

// Write the file atomically (the watcher raises what changed); clear removes it.
void set_audio_fixture(const nlohmann::json& fixture);
void set_media_fixture(const nlohmann::json& fixture);
// The files' current content (null when missing or unreadable).
nlohmann::json audio_fixture();
nlohmann::json media_fixture();
// Waits until every notification raised so far has been delivered.
void flush_audio_notifications();
// Called on the model's thread whenever either file's content changed; empty removes it.
void set_audio_change_callback(std::function<void()> callback);
// As the user working the desktop: the player `id` toggles play and pause (raising what
// the player raises), or the endpoint `id` gets a new level (0..1) or mute flag. False for
// an unknown id.
bool press_player_play_pause(const std::string& id);
bool set_endpoint_volume(const std::string& id, std::optional<double> level, std::optional<bool> muted);

}  // namespace kelvane::platform::standin
