// Every event whose members the pages read in a fixed order goes out in that order: the
// topic values published to every view, through the producers' own functions, as the
// page gets their text. (The popup's `popup:show` is checked with the popup.)
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/updater.hpp"
#include "media/media_sessions.hpp"
#include "media/spotify.hpp"
#include "media/volume.hpp"
#include "shell/handle.hpp"
#include "state/hub.hpp"

namespace kelvane::core {
namespace {

// Keeps the text of every event as it came.
struct TextShell : shell::ShellCore {
    void emit_all(std::string_view event, const nlohmann::json& payload) override {
        sent.emplace_back(std::string(event), payload.dump());
    }
    void emit_to(std::string_view, std::string_view event, const nlohmann::json& payload) override {
        sent.emplace_back(std::string(event), payload.dump());
    }
    void emit_all_text(std::string_view event, std::string_view text) override {
        sent.emplace_back(std::string(event), std::string(text));
    }
    std::string text_of(const std::string& event) const {
        for (auto it = sent.rbegin(); it != sent.rend(); ++it)
            if (it->first == event) return it->second;
        return "(not sent)";
    }
    std::vector<std::pair<std::string, std::string>> sent;
};

// The keys of a JSON object's text in the order they are written.
std::vector<std::string> keys_in_order(const std::string& text) {
    std::vector<std::string> keys;
    const auto parsed = nlohmann::ordered_json::parse(text);
    const auto& object = parsed.is_array() ? parsed.at(0) : parsed;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

class EventOrder : public ::testing::Test {
protected:
    void SetUp() override { state::detail::hub_reset_for_tests(); }
    void TearDown() override { state::detail::hub_reset_for_tests(); }
    std::shared_ptr<TextShell> core = std::make_shared<TextShell>();
    shell::ShellHandle app{core};
};

TEST_F(EventOrder, TopicValuesKeepTheirMembersOrder) {
    media::MediaState playing{"Песня", "Исполнитель", true, "Spotify.exe", 3, 200000, 1000, 1700000000000};
    state::hub_publish_ordered(app, "media", media::media_state_json(playing));
    media::publish_volume(app, "volume", media::VolumeState{40, false, "Динамики"});
    media::publish_volume(app, "music-volume", media::VolumeState{70, true, "Наушники"});
    state::hub_publish_ordered(app, "audio-devices",
                               media::audio_devices_json({media::AudioDevice{"{0.0.0}.{a}", "Динамики", 1, true}}));
    media::publish_spotify_status(app);
    state::hub_publish_ordered(app, "update", update_info_json(UpdateInfo{"1.2.0", "Новое", "2026-12-01"}));

    using Keys = std::vector<std::string>;
    const std::vector<std::pair<std::string, Keys>> cases = {
        {"media", {"title", "artist", "playing", "source", "thumb", "duration", "position", "at"}},
        {"volume", {"level", "muted", "device"}},
        {"music-volume", {"level", "muted", "device"}},
        {"audio-devices", {"id", "name", "form", "default"}},
        {"spotify", {"client_id", "connected", "user", "redirect"}},
        {"update", {"version", "notes", "date"}},
    };
    for (const auto& [event, keys] : cases) {
        SCOPED_TRACE(event);
        const std::string text = core->text_of(event);
        ASSERT_NE(text, "(not sent)");
        EXPECT_EQ(keys_in_order(text), keys) << text;
    }
}

}  // namespace
}  // namespace kelvane::core
