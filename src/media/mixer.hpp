#pragma once
// The per-application mixer (mixer_apps, mixer_set), the default output device
// (audio_set_default) and the volume of a media source's audio sessions (app_volume,
// app_volume_set). Every call enumerates afresh; nothing is cached but the executables'
// descriptions (platform::exe_display_name).
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "platform/core_audio.hpp"

namespace kelvane::media {

struct MixerSession {
    std::string key;  // "system", or the process's image path
    std::string device;
    bool on_default = false;
    std::shared_ptr<platform::IAudioSession> session;
};

struct MixerApp {
    std::string key;
    std::string name;
    std::uint32_t level = 100;
    bool muted = false;
    bool active = false;
    std::optional<std::string> device;
};

std::vector<MixerSession> list_audio_sessions();
// Whether a comes before b.
bool mixer_order(const MixerApp& a, const MixerApp& b);
std::vector<MixerApp> mixer_apps();
base::OrderedJson mixer_apps_json(const std::vector<MixerApp>& apps);
void mixer_set(const std::string& key, std::optional<float> level, std::optional<bool> muted);

// Null on success, else the first failure's text.
std::expected<void, std::string> audio_set_default(const std::string& id);

// Whether an audio session's process (exe: the lower-cased file stem) plays the media
// session of `source`.
bool source_matches(std::string_view source, std::string_view exe);
std::vector<std::shared_ptr<platform::IAudioSession>> find_source_sessions(const std::string& source);
base::OrderedJson app_volume(const std::string& source);
void app_volume_set(const std::string& source, std::optional<float> level, std::optional<bool> muted);

void register_mixer_commands(command::CommandTable& table);

}  // namespace kelvane::media
