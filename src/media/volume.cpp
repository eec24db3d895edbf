#include "media/volume.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "state/hub.hpp"
#include "state/settings.hpp"
#include "state/settings_file.hpp"

namespace kelvane::media {

using platform::ComResult;
using Kind = VolumeCommand::Kind;

SenderSlot<VolumeCommand>& volume_tx() {
    static SenderSlot<VolumeCommand> slot;
    return slot;
}
SenderSlot<VolumeCommand>& music_volume_tx() {
    static SenderSlot<VolumeCommand> slot;
    return slot;
}

void volume_send(bool music, VolumeCommand command) { (music ? music_volume_tx() : volume_tx()).send(command); }

std::uint32_t percent_of(double scalar) {
    const double p = std::round(scalar * 100.0);  // halves away from zero
    if (!(p > 0)) return 0;
    if (p >= double(std::numeric_limits<std::uint32_t>::max())) return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(p);
}

float stepped_level(float current, float delta) { return set_level(current + delta); }
float set_level(float level) {
    if (std::isnan(level)) return 0.0f;
    return level < 0.0f ? 0.0f : level > 1.0f ? 1.0f : level;
}

base::OrderedJson volume_state_json(const std::optional<VolumeState>& state) {
    if (!state) return nullptr;
    base::OrderedJson o = base::OrderedJson::object();
    o["level"] = state->level;
    o["muted"] = state->muted;
    o["device"] = state->device;
    return o;
}

base::OrderedJson audio_devices_json(const std::vector<AudioDevice>& devices) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& d : devices) {
        base::OrderedJson o = base::OrderedJson::object();
        o["id"] = d.id;
        o["name"] = d.name;
        o["form"] = d.form;
        o["default"] = d.is_default;
        list.push_back(std::move(o));
    }
    return list;
}

void publish_volume(const shell::ShellHandle& app, const char* topic, const std::optional<VolumeState>& state) {
    state::hub_publish_ordered(app, topic, volume_state_json(state));
}

std::string device_friendly_name(platform::IMMDevice& device) { return device.FriendlyName().value_or(std::string()); }

std::string short_device_name(const std::string& name) {
    const auto cut = name.find(" (");
    return cut == std::string::npos ? name : name.substr(0, cut);
}

std::vector<AudioDevice> list_audio_devices(platform::IMMDeviceEnumerator& enumerator) {
    std::vector<AudioDevice> out;
    auto items = enumerator.EnumAudioEndpoints(platform::eRender, platform::DEVICE_STATE_ACTIVE);
    if (!items) return out;
    std::string default_id;
    if (auto d = enumerator.GetDefaultAudioEndpoint(platform::eRender, platform::eMultimedia))
        default_id = (*d)->GetId().value_or(std::string());
    for (auto& item : *items) {
        if (!item) continue;
        auto id = (*item)->GetId();
        if (!id) continue;
        AudioDevice d;
        d.id = *id;
        d.form = (*item)->FormFactor().value_or(10);
        d.name = device_friendly_name(**item);
        d.is_default = !default_id.empty() && d.id == default_id;
        out.push_back(std::move(d));
    }
    return out;
}

namespace {

class NotificationClient final : public platform::IMMNotificationClient {
public:
    explicit NotificationClient(Channel<VolumeCommand>::Sender tx) : tx_(std::move(tx)) {}
    void OnDeviceStateChanged(const std::string&, platform::DWORD) override { changed(); }
    void OnDeviceAdded(const std::string&) override { changed(); }
    void OnDeviceRemoved(const std::string&) override { changed(); }
    void OnDefaultDeviceChanged(platform::EDataFlow flow, platform::ERole role, const std::string&) override {
        if (flow == platform::eRender && role == platform::eMultimedia) changed();
    }
    void OnPropertyValueChanged(const std::string&) override {}

private:
    void changed() { tx_.send({Kind::DeviceChanged}); }
    Channel<VolumeCommand>::Sender tx_;
};

class VolumeCallback final : public platform::IAudioEndpointVolumeCallback {
public:
    explicit VolumeCallback(Channel<VolumeCommand>::Sender tx) : tx_(std::move(tx)) {}
    void OnNotify() override { tx_.send({Kind::Changed}); }

private:
    Channel<VolumeCommand>::Sender tx_;
};

// The music widget's device id from the settings, when it is a non-empty text.
std::optional<std::string> configured_music_device() {
    const state::Settings s = state::settings_load();
    const base::Json& opts = s.widget_opts;
    if (!opts.is_object()) return std::nullopt;
    auto music = opts.find("music");
    if (music == opts.end() || !music->is_object()) return std::nullopt;
    auto device = music->find("device");
    if (device == music->end() || !device->is_string() || device->get<std::string>().empty()) return std::nullopt;
    return device->get<std::string>();
}

VolumeState read_state(platform::IAudioEndpointVolume& volume, const std::string& name) {
    VolumeState s;
    s.level = percent_of(volume.GetMasterVolumeLevelScalar().value_or(0.0f));
    s.muted = volume.GetMute().value_or(false);
    s.device = name;
    return s;
}

void audio_failure(const platform::ComError& e) { base::diag("audio", e.text()); }

}  // namespace

std::shared_ptr<platform::IMMNotificationClient> make_notification_client(Channel<VolumeCommand>::Sender tx) {
    return std::make_shared<NotificationClient>(std::move(tx));
}
std::shared_ptr<platform::IAudioEndpointVolumeCallback> make_volume_callback(Channel<VolumeCommand>::Sender tx) {
    return std::make_shared<VolumeCallback>(std::move(tx));
}

void volume_thread(shell::ShellHandle app, bool music) {
    auto [tx, rx] = Channel<VolumeCommand>::make();
    (music ? music_volume_tx() : volume_tx()).set_once(tx);
    const char* topic = music ? "music-volume" : "volume";

    if (auto com = platform::co_initialize_multithreaded(); !com) return audio_failure(com.error());
    auto made = platform::create_device_enumerator();
    if (!made) return audio_failure(made.error());
    std::shared_ptr<platform::IMMDeviceEnumerator> enumerator = *made;
    auto client = make_notification_client(tx);
    if (auto r = enumerator->RegisterEndpointNotificationCallback(client); !r) return audio_failure(r.error());
    auto callback = make_volume_callback(tx);
    // The thread's own copy would keep the channel open for ever; the slot and the two
    // callbacks hold it from here on.
    tx = Channel<VolumeCommand>::Sender();
    struct Unregister {
        std::shared_ptr<platform::IMMDeviceEnumerator> e;
        std::shared_ptr<platform::IMMNotificationClient> c;
        ~Unregister() { (void)e->UnregisterEndpointNotificationCallback(c); }
    } unregister{enumerator, client};

    for (;;) {
        if (music)
            state::hub_publish_ordered(app, "audio-devices", audio_devices_json(list_audio_devices(*enumerator)));

        std::shared_ptr<platform::IMMDevice> device;
        if (music)
            if (auto id = configured_music_device())
                if (auto d = enumerator->GetDevice(*id);
                    d && (*d)->GetState().value_or(0) == platform::DEVICE_STATE_ACTIVE)
                    device = *d;
        if (!device)
            if (auto d = enumerator->GetDefaultAudioEndpoint(platform::eRender, platform::eMultimedia)) device = *d;
        std::shared_ptr<platform::IAudioEndpointVolume> volume;
        if (device)
            if (auto v = device->ActivateEndpointVolume()) volume = *v;

        if (!volume) {
            publish_volume(app, topic, std::nullopt);
            for (;;) {
                auto cmd = rx.recv();
                if (!cmd) return;
                if (cmd->kind == Kind::DeviceChanged) break;
            }
            continue;
        }

        const std::string name = device_friendly_name(*device);
        if (auto r = volume->RegisterControlChangeNotify(callback); !r) return audio_failure(r.error());
        VolumeState state = read_state(*volume, name);
        bool reopen = false;
        while (!reopen) {
            publish_volume(app, topic, state);
            auto cmd = rx.recv();
            if (!cmd) {
                (void)volume->UnregisterControlChangeNotify(callback);
                return;
            }
            switch (cmd->kind) {
            case Kind::Changed: break;
            case Kind::Step:
                (void)volume->SetMasterVolumeLevelScalar(
                    stepped_level(volume->GetMasterVolumeLevelScalar().value_or(0.0f), cmd->value));
                break;
            case Kind::Set: (void)volume->SetMasterVolumeLevelScalar(set_level(cmd->value)); break;
            case Kind::ToggleMute: {
                auto muted = volume->GetMute();
                (void)volume->SetMute(muted ? !*muted : true);
                break;
            }
            case Kind::DeviceChanged:
                (void)volume->UnregisterControlChangeNotify(callback);
                reopen = true;
                continue;
            }
            state = read_state(*volume, name);
        }
    }
}

void volume_toggle_mute(const ToggleMute& toggle, std::optional<bool> music) {
    if (toggle) toggle(music.value_or(false));
}

void register_volume_commands(command::CommandTable& t) {
    register_volume_commands(t, [](bool music) { volume_send(music, {Kind::ToggleMute}); });
}

void register_volume_commands(command::CommandTable& t, ToggleMute toggle) {
    using namespace command;
    auto shared = std::make_shared<const ToggleMute>(std::move(toggle));
    t.add("volume_toggle_mute", CommandMode::Main, args(arg::opt_bool("music")),
          [shared](const CommandContext&, std::optional<bool> music) { volume_toggle_mute(*shared, music); });
    t.add("volume_step", CommandMode::Main, args(arg::f32("step"), arg::opt_bool("music")),
          [](const CommandContext&, float step, std::optional<bool> music) {
              volume_send(music.value_or(false), {Kind::Step, step / 100.0f});
          });
    t.add("volume_set", CommandMode::Main, args(arg::f32("level"), arg::opt_bool("music")),
          [](const CommandContext&, float level, std::optional<bool> music) {
              volume_send(music.value_or(false), {Kind::Set, level / 100.0f});
          });
}

}  // namespace kelvane::media
