#include "media/mixer.hpp"

#include <algorithm>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "base/windows_path.hpp"
#include "media/volume.hpp"
#include "platform/process.hpp"
#include "platform/version_info.hpp"

namespace kelvane::media {

namespace {

std::string lower(std::string_view s) { return base::unicode_lower(s); }

float clamp01(float v) { return set_level(v); }

}  // namespace

std::vector<MixerSession> list_audio_sessions() {
    std::vector<MixerSession> out;
    (void)platform::co_initialize_multithreaded();
    auto enumerator = platform::create_device_enumerator();
    if (!enumerator) return out;
    std::string default_id;
    if (auto d = (*enumerator)->GetDefaultAudioEndpoint(platform::eRender, platform::eMultimedia))
        default_id = (*d)->GetId().value_or(std::string());
    auto devices = (*enumerator)->EnumAudioEndpoints(platform::eRender, platform::DEVICE_STATE_ACTIVE);
    if (!devices) return out;
    // A program playing on several outputs has a session on each: its path is asked once.
    std::unordered_map<platform::DWORD, std::optional<std::string>> paths;
    for (auto& item : *devices) {
        if (!item) continue;
        platform::IMMDevice& device = **item;
        const std::string id = device.GetId().value_or(std::string());
        const bool on_default = !default_id.empty() && id == default_id;
        const std::string name = short_device_name(device_friendly_name(device));
        auto sessions = device.Sessions();
        if (!sessions) continue;
        for (auto& s : *sessions) {
            if (!s) continue;
            MixerSession m{{}, name, on_default, *s};
            if ((*s)->IsSystemSoundsSession()) {
                m.key = "system";
            } else {
                auto pid = (*s)->GetProcessId();
                if (!pid) continue;
                auto known = paths.find(*pid);
                if (known == paths.end()) known = paths.emplace(*pid, platform::process_image_path(*pid)).first;
                const auto& path = known->second;
                if (!path) continue;
                if (base::ascii_iequals(base::path_stem(*path), "audiodg")) continue;
                m.key = *path;
            }
            out.push_back(std::move(m));
        }
    }
    return out;
}

namespace {
bool mixer_order_lowered(const MixerApp& a, const std::string& a_name, const MixerApp& b, const std::string& b_name) {
    const bool as = a.key == "system", bs = b.key == "system";
    if (as != bs) return bs;
    if (a.active != b.active) return a.active;
    return a_name < b_name;
}
}  // namespace

bool mixer_order(const MixerApp& a, const MixerApp& b) {
    return mixer_order_lowered(a, lower(a.name), b, lower(b.name));
}

std::vector<MixerApp> mixer_apps() {
    std::vector<MixerApp> apps;
    for (auto& s : list_audio_sessions()) {
        const bool active =
            s.session->GetState().value_or(platform::AudioSessionStateInactive) == platform::AudioSessionStateActive;
        std::optional<std::string> device;
        if (!s.on_default && s.key != "system") device = s.device;
        auto it = std::find_if(apps.begin(), apps.end(), [&](const MixerApp& a) { return a.key == s.key; });
        auto level = [&] {
            auto v = s.session->GetMasterVolume();
            return v ? percent_of(*v) : 100u;
        };
        if (it == apps.end()) {
            MixerApp a;
            a.key = s.key;
            if (s.key == "system") {
                a.name = "Системные звуки";
            } else {
                std::optional<std::string> described = platform::exe_display_name(s.key);
                a.name = described && !described->empty() ? *described : std::string(base::path_stem(s.key));
            }
            a.level = level();
            a.muted = s.session->GetMute().value_or(false);
            a.active = active;
            a.device = device;
            apps.push_back(std::move(a));
        } else if (active && !it->active) {
            it->level = level();
            it->muted = s.session->GetMute().value_or(false);
            it->device = device;
            it->active = true;
        }
    }
    // The names lower-cased once, not at every comparison.
    std::vector<std::pair<std::string, MixerApp>> keyed;
    keyed.reserve(apps.size());
    for (auto& a : apps) keyed.emplace_back(lower(a.name), std::move(a));
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& x, const auto& y) {
        return mixer_order_lowered(x.second, x.first, y.second, y.first);
    });
    apps.clear();
    for (auto& [name, a] : keyed) apps.push_back(std::move(a));
    return apps;
}

base::OrderedJson mixer_apps_json(const std::vector<MixerApp>& apps) {
    base::OrderedJson list = base::OrderedJson::array();
    for (const auto& a : apps) {
        base::OrderedJson o = base::OrderedJson::object();
        o["key"] = a.key;
        o["name"] = a.name;
        o["level"] = a.level;
        o["muted"] = a.muted;
        o["active"] = a.active;
        o["device"] = a.device ? base::OrderedJson(*a.device) : base::OrderedJson(nullptr);
        list.push_back(std::move(o));
    }
    return list;
}

void mixer_set(const std::string& key, std::optional<float> level, std::optional<bool> muted) {
    for (auto& s : list_audio_sessions()) {
        if (s.key != key) continue;
        if (level) (void)s.session->SetMasterVolume(clamp01(*level / 100.0f));
        if (muted) (void)s.session->SetMute(*muted);
    }
}

std::expected<void, std::string> audio_set_default(const std::string& id) {
    (void)platform::co_initialize_multithreaded();
    auto policy = platform::create_policy_config();
    if (!policy) return std::unexpected(policy.error().text());
    const std::u16string id16 = base::utf8_to_utf16(id);
    if (auto r = (*policy)->SetDefaultEndpoint(id16, platform::eConsole); !r) return std::unexpected(r.error().text());
    if (auto r = (*policy)->SetDefaultEndpoint(id16, platform::eMultimedia); !r)
        return std::unexpected(r.error().text());
    return {};
}

bool source_matches(std::string_view source_id, std::string_view exe) {
    const std::string source = lower(source_id);
    std::string trimmed = source;
    while (trimmed.size() >= 4 && trimmed.ends_with(".exe")) trimmed.resize(trimmed.size() - 4);
    const auto cut = trimmed.find_last_of("!.\\");
    const std::string tail = cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
    if (trimmed == exe) return true;
    if (exe.size() >= 4 && trimmed.find(exe) != std::string::npos) return true;
    if (tail.size() >= 4 && exe.find(tail) != std::string_view::npos) return true;
    if (trimmed.find("yandex") != std::string::npos &&
        (exe.find("yandex") != std::string_view::npos || exe.find("яндекс") != std::string_view::npos))
        return true;
    return false;
}

std::vector<std::shared_ptr<platform::IAudioSession>> find_source_sessions(const std::string& source) {
    struct Found {
        bool active;
        std::shared_ptr<platform::IAudioSession> volume;
    };
    std::vector<Found> found;
    (void)platform::co_initialize_multithreaded();
    auto enumerator = platform::create_device_enumerator();
    if (!enumerator) return {};
    auto devices = (*enumerator)->EnumAudioEndpoints(platform::eRender, platform::DEVICE_STATE_ACTIVE);
    if (!devices) return {};
    for (auto& item : *devices) {
        if (!item) continue;
        auto sessions = (*item)->Sessions();
        if (!sessions) continue;
        for (auto& s : *sessions) {
            if (!s) continue;
            auto pid = (*s)->GetProcessId();
            if (!pid || *pid == 0) continue;
            auto path = platform::process_image_path(*pid);
            if (!path) continue;
            const std::string exe = lower(base::path_stem(*path));
            if (exe.empty() || !source_matches(source, exe)) continue;
            const bool active =
                (*s)->GetState().value_or(platform::AudioSessionStateInactive) == platform::AudioSessionStateActive;
            found.push_back({active, *s});
        }
    }
    std::stable_sort(found.begin(), found.end(), [](const Found& a, const Found& b) { return a.active && !b.active; });
    std::vector<std::shared_ptr<platform::IAudioSession>> out;
    for (auto& f : found) out.push_back(std::move(f.volume));
    return out;
}

base::OrderedJson app_volume(const std::string& source) {
    auto sessions = find_source_sessions(source);
    if (sessions.empty()) return nullptr;
    auto level = sessions.front()->GetMasterVolume();
    if (!level) return nullptr;
    base::OrderedJson o = base::OrderedJson::object();
    o["level"] = percent_of(*level);
    o["muted"] = sessions.front()->GetMute().value_or(false);
    return o;
}

void app_volume_set(const std::string& source, std::optional<float> level, std::optional<bool> muted) {
    for (auto& s : find_source_sessions(source)) {
        if (level) (void)s->SetMasterVolume(clamp01(*level / 100.0f));
        if (muted) (void)s->SetMute(*muted);
    }
}

void register_mixer_commands(command::CommandTable& t) {
    using namespace command;
    t.add("mixer_apps", CommandMode::TaskPool,
          [](const CommandContext&) -> std::expected<base::OrderedJson, std::string> {
              try {
                  return mixer_apps_json(mixer_apps());
              } catch (const std::exception& e) {
                  return std::unexpected(std::string("mixer: ") + e.what());
              }
          });
    t.add("mixer_set", CommandMode::TaskPool, args(arg::text("key"), arg::opt_f32("level"), arg::opt_bool("muted")),
          [](const CommandContext&, std::string key, std::optional<float> level, std::optional<bool> muted) {
              try {
                  mixer_set(key, level, muted);
              } catch (...) {}
          });
    t.add("audio_set_default", CommandMode::TaskPool, args(arg::text("id")),
          [](const CommandContext&, std::string id) -> std::expected<void, std::string> {
              try {
                  return audio_set_default(id);
              } catch (...) {
                  return std::unexpected(std::string("failed"));
              }
          });
    t.add("app_volume", CommandMode::TaskPool, args(arg::text("source")),
          [](const CommandContext&, std::string source) -> base::OrderedJson {
              try {
                  return app_volume(source);
              } catch (...) {
                  return nullptr;
              }
          });
    t.add("app_volume_set", CommandMode::TaskPool,
          args(arg::text("source"), arg::opt_f32("level"), arg::opt_bool("muted")),
          [](const CommandContext&, std::string source, std::optional<float> level, std::optional<bool> muted) {
              try {
                  app_volume_set(source, level, muted);
              } catch (...) {}
          });
}

}  // namespace kelvane::media
