// The mixer, the default output device and the volume of a media source, over the
// stand-in's audio sessions.
#include <gtest/gtest.h>

#include "media/mixer.hpp"
#include "media_world.hpp"
#include "platform/process.hpp"
#include "support/pe_fixtures.hpp"

namespace kelvane::mediatest {
namespace {

json app_session(const std::string& exe, int state, double level = 1.0) {
    return {{"exe", exe}, {"state", state}, {"level", level}};
}
json system_session() { return {{"system", true}, {"state", 0}, {"level", 0.8}}; }

class MixerTest : public ::testing::Test {
protected:
    worldtest::StandinWorld world;
};

TEST_F(MixerTest, OneRowPerProgramSortedWithTheSystemSoundsLast) {
    json spk = speakers(), dev = usb();
    spk["sessions"] = {system_session(), app_session("C:\\Apps\\player.exe", 0, 0.2),
                       app_session("C:\\Apps\\beta.exe", 0), app_session("C:\\Windows\\System32\\AUDIODG.EXE", 1),
                       app_session("C:\\Apps\\Alpha.exe", 2)};
    dev["sessions"] = {app_session("C:\\Apps\\player.exe", 1, 0.7), app_session("C:\\Apps\\Zeta.exe", 1, 0.125),
                       system_session()};
    standin::set_audio_fixture({{"devices", {spk, dev}}, {"default", "spk"}});
    EXPECT_EQ(
        media::mixer_apps_json(media::mixer_apps()).dump(),
        R"j([{"key":"C:\\Apps\\player.exe","name":"player","level":70,"muted":false,"active":true,"device":"Speakers"},)j"
        R"j({"key":"C:\\Apps\\Zeta.exe","name":"Zeta","level":13,"muted":false,"active":true,"device":"Speakers"},)j"
        R"j({"key":"C:\\Apps\\Alpha.exe","name":"Alpha","level":100,"muted":false,"active":false,"device":null},)j"
        R"j({"key":"C:\\Apps\\beta.exe","name":"beta","level":100,"muted":false,"active":false,"device":null},)j"
        R"j({"key":"system","name":"Системные звуки","level":80,"muted":false,"active":false,"device":null}])j");
}

TEST_F(MixerTest, NamesComeFromTheExecutablesVersionResource) {
    auto described = testsupport::pe_fixture("described.exe");
    if (!described) GTEST_SKIP() << "the PE fixtures need the mingw toolchain";
    json spk = speakers();
    spk["sessions"] = {app_session(described->string(), 1)};
    standin::set_audio_fixture({{"devices", {spk}}, {"default", "spk"}});
    auto apps = media::mixer_apps();
    ASSERT_EQ(apps.size(), 1u);
    EXPECT_EQ(apps[0].name, "Описание 🚀 программы");
}

TEST_F(MixerTest, SettersReachEverySessionOfTheKeyClamped) {
    json spk = speakers(), dev = usb();
    spk["sessions"] = {system_session(), app_session("C:\\Apps\\player.exe", 1, 0.5)};
    dev["sessions"] = {system_session(), app_session("C:\\Apps\\player.exe", 0, 0.5)};
    standin::set_audio_fixture({{"devices", {spk, dev}}, {"default", "spk"}});
    media::mixer_set("system", std::nullopt, true);
    media::mixer_set("C:\\Apps\\player.exe", 250, std::nullopt);
    auto fx = standin::audio_fixture();
    for (int d : {0, 1}) {
        EXPECT_EQ(fx["devices"][d]["sessions"][0]["muted"], true);
        EXPECT_EQ(fx["devices"][d]["sessions"][1]["level"], 1.0);
        EXPECT_EQ(fx["devices"][d]["sessions"][1].value("muted", false), false);
    }
    media::mixer_set("C:\\Apps\\player.exe", -5, std::nullopt);
    media::mixer_set("c:\\apps\\player.exe", 50, std::nullopt);  // keys compare exactly
    EXPECT_EQ(standin::audio_fixture()["devices"][1]["sessions"][1]["level"], 0.0);
}

TEST_F(MixerTest, SettingTheDefaultChangesConsoleAndMultimediaOnly) {
    standin::set_audio_fixture({{"devices", {speakers(), usb()}},
                                {"default", {{"console", "spk"}, {"multimedia", "spk"}, {"communications", "spk"}}}});
    ASSERT_TRUE(media::audio_set_default("usb"));
    EXPECT_EQ(standin::audio_fixture()["default"],
              (json{{"console", "usb"}, {"multimedia", "usb"}, {"communications", "spk"}}));
    auto unknown = media::audio_set_default("{no such device}");
    ASSERT_FALSE(unknown);
    EXPECT_NE(unknown.error().find("0x80070490"), std::string::npos) << unknown.error();
    EXPECT_EQ(standin::audio_fixture()["default"]["console"], "usb");
}

TEST(SourceMatching, SourceIdsMatchProcessNames) {
    struct Case {
        const char* source;
        const char* exe;  // the lower-cased stem
        bool matches;
    };
    for (Case c : {Case{"Player.exe", "player", true}, Case{"C:\\Apps\\Player.exe", "player", true},
                   Case{"Vendor.MusicApp_8x2!MusicApp", "musicapp.desktop", true}, Case{"Vendor.App!App", "app", false},
                   Case{"Yandex.Music", "яндекс музыка", true}, Case{"Player.exe.EXE", "player", true},
                   Case{"Spotify.exe", "chrome", false}})
        EXPECT_EQ(media::source_matches(c.source, c.exe), c.matches) << c.source << " / " << c.exe;
}

TEST_F(MixerTest, AppVolumeReadsThePlayingSessionAndSetsEveryOne) {
    json spk = speakers(), dev = usb();
    spk["sessions"] = {app_session("C:\\Apps\\Player.EXE", 0, 0.2)};
    dev["sessions"] = {app_session("C:\\Apps\\Player.EXE", 1, 0.6), system_session()};
    standin::set_audio_fixture({{"devices", {spk, dev}}, {"default", "spk"}});
    EXPECT_EQ(media::app_volume("Player.exe").dump(), R"({"level":60,"muted":false})");
    EXPECT_EQ(media::app_volume("Other.exe"), nullptr);
    media::app_volume_set("Player.exe", 120, std::nullopt);
    media::app_volume_set("Player.exe", std::nullopt, true);
    auto fx = standin::audio_fixture();
    EXPECT_EQ(fx["devices"][0]["sessions"][0]["level"], 1.0);
    EXPECT_EQ(fx["devices"][1]["sessions"][0]["level"], 1.0);
    EXPECT_EQ(fx["devices"][1]["sessions"][0]["muted"], true);
    EXPECT_EQ(fx["devices"][1]["sessions"][1].value("muted", false), false);  // not the system sounds
}

}  // namespace
}  // namespace kelvane::mediatest
