#pragma once
// The two volume threads (the default output device and the music widget's device), the
// commands that steer them, and the Core Audio pieces they share with the mixer.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "media/channel.hpp"
#include "platform/core_audio.hpp"
#include "shell/handle.hpp"

namespace kelvane::media {

struct VolumeCommand {
    enum class Kind { Changed, DeviceChanged, Step, Set, ToggleMute };
    Kind kind = Kind::Changed;
    float value = 0;  // Step: the delta, Set: the level, both on the 0..1 scale
    bool operator==(const VolumeCommand&) const = default;
};

struct VolumeState {
    std::uint32_t level = 0;  // percent
    bool muted = false;
    std::string device;
};

struct AudioDevice {
    std::string id;
    std::string name;
    std::uint32_t form = 10;
    bool is_default = false;
};

// Sender slots of the default-output and the music instance.
SenderSlot<VolumeCommand>& volume_tx();
SenderSlot<VolumeCommand>& music_volume_tx();
// Sends through the slot of that instance; nothing while its thread has not started.
void volume_send(bool music, VolumeCommand command);

// A 0..1 scalar in percent: to the nearest integer, halves away from zero, saturating;
// below 0 or not a number gives 0.
std::uint32_t percent_of(double scalar);
// The level after a Step or a Set, clamped to 0..1.
float stepped_level(float current, float delta);
float set_level(float level);

base::OrderedJson volume_state_json(const std::optional<VolumeState>& state);
base::OrderedJson audio_devices_json(const std::vector<AudioDevice>& devices);
void publish_volume(const shell::ShellHandle& app, const char* topic, const std::optional<VolumeState>& state);

// The friendly name of the device, "" on any failure.
std::string device_friendly_name(platform::IMMDevice& device);
// The friendly name cut before its first " (".
std::string short_device_name(const std::string& name);
// The active render endpoints, the multimedia default marked.
std::vector<AudioDevice> list_audio_devices(platform::IMMDeviceEnumerator& enumerator);

// The endpoint notification client and the volume change callback of one instance.
std::shared_ptr<platform::IMMNotificationClient> make_notification_client(Channel<VolumeCommand>::Sender tx);
std::shared_ptr<platform::IAudioEndpointVolumeCallback> make_volume_callback(Channel<VolumeCommand>::Sender tx);

// music false: follows the default output device, publishes `volume`; true: the music
// device of the settings, publishes `music-volume` and `audio-devices`. Returns after a
// fatal failure (an "audio: " line), or once every sender has gone (tests only).
void volume_thread(shell::ShellHandle app, bool music);

// volume_step, volume_set and volume_toggle_mute, which asks the music (true) or the
// default-output (false) thread to toggle the mute state; with `toggle`, that request goes
// there instead (tests).
using ToggleMute = std::function<void(bool music)>;
void register_volume_commands(command::CommandTable& table);
void register_volume_commands(command::CommandTable& table, ToggleMute toggle);
// The toggle handler: `music` absent counts as false.
void volume_toggle_mute(const ToggleMute& toggle, std::optional<bool> music);

}  // namespace kelvane::media
