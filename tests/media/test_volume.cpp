// The volume threads over the stand-in's endpoints, their commands and notifications.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "command/command_table.hpp"
#include "media/channel.hpp"
#include "media/volume.hpp"
#include "media_world.hpp"
#include "state/settings.hpp"
#include "state/settings_reactions.hpp"
#include "state/subsystem.hpp"

namespace kelvane::media {
// Declared here so that the reactions test at the end can reach the subsystem's
// settings_reactions.
const state::Subsystem& subsystem();
}

namespace kelvane::mediatest {
namespace {

using media::VolumeCommand;
using Kind = VolumeCommand::Kind;

TEST(VolumeLevels, PercentRoundsHalvesAwayFromZeroAndSaturates) {
    struct Case {
        double scalar;
        std::uint32_t percent;
    };
    // 0.125 gives 12.5 and rounds up to 13, while 0.994 gives 99.4 and rounds down to 99; the
    // float forms must agree with the double ones. Negative values and NaN become 0, and 1e12
    // stops at 4294967295, the largest 32-bit unsigned value, instead of overflowing.
    for (Case c : {Case{0.125, 13}, Case{0.994, 99}, Case{0.125f, 13}, Case{0.994f, 99}, Case{0.0, 0}, Case{1.0, 100},
                   Case{-0.5, 0}, Case{std::nan(""), 0}, Case{1e12, 4294967295u}})
        EXPECT_EQ(media::percent_of(c.scalar), c.percent) << c.scalar;
}

TEST(VolumeLevels, StepsAndSetsAreClampedToTheScale) {
    // 0.99 + 0.02 would be 1.01 and 0.01 - 0.02 would be -0.01, so both steps stop at the ends of
    // the 0 to 1 scale.
    EXPECT_FLOAT_EQ(media::stepped_level(0.99f, 0.02f), 1.0f);
    EXPECT_FLOAT_EQ(media::stepped_level(0.01f, -0.02f), 0.0f);
    EXPECT_FLOAT_EQ(media::stepped_level(0.5f, 0.02f), 0.52f);
    EXPECT_FLOAT_EQ(media::set_level(1.5f), 1.0f);
    EXPECT_FLOAT_EQ(media::set_level(-1.0f), 0.0f);
}

TEST(VolumeNotifications, OnlyTheMultimediaRenderDefaultReopens) {
    auto [tx, rx] = media::Channel<VolumeCommand>::make();
    auto client = media::make_notification_client(tx);
    // The communications and console roles, the capture side and property changes must post
    // nothing. The multimedia render default and the three device events each post DeviceChanged,
    // which makes four, and the endpoint's own callback posts Changed.
    client->OnDefaultDeviceChanged(platform::eRender, platform::eCommunications, "x");
    client->OnDefaultDeviceChanged(platform::eRender, platform::eConsole, "x");
    client->OnDefaultDeviceChanged(platform::eCapture, platform::eMultimedia, "x");
    client->OnPropertyValueChanged("x");
    client->OnDefaultDeviceChanged(platform::eRender, platform::eMultimedia, "x");
    client->OnDeviceAdded("mic");
    client->OnDeviceRemoved("mic");
    client->OnDeviceStateChanged("mic", 8);
    media::make_volume_callback(tx)->OnNotify();
    std::vector<Kind> got;
    bool timed_out = false;
    while (auto c = rx.recv_for(std::chrono::milliseconds(0), timed_out)) got.push_back(c->kind);
    // The list is compared in full, so an extra message from one of the ignored calls would fail
    // the test as surely as a missing one.
    EXPECT_EQ(got, (std::vector<Kind>{Kind::DeviceChanged, Kind::DeviceChanged, Kind::DeviceChanged,
                                      Kind::DeviceChanged, Kind::Changed}));
}

// What the model raises, as a notification client hears it.
class Recorder final : public platform::IMMNotificationClient {
public:
    // Guards heard, because the notifications arrive on the model's thread while the test reads
    // the list on its own.
    std::mutex mu;
    std::vector<std::string> heard;
    void add(std::string s) {
        std::lock_guard g(mu);
        heard.push_back(std::move(s));
    }
    void OnDeviceStateChanged(const std::string& id, platform::DWORD st) override {
        add("state " + id + " " + std::to_string(st));
    }
    void OnDeviceAdded(const std::string& id) override { add("added " + id); }
    void OnDeviceRemoved(const std::string& id) override { add("removed " + id); }
    void OnDefaultDeviceChanged(platform::EDataFlow f, platform::ERole r, const std::string& id) override {
        // The enums are written as numbers: flow 0 is render, and roles 0, 1 and 2 are console,
        // multimedia and communications. "default 0 2 usb" therefore means that usb became the
        // communications output.
        add("default " + std::to_string(f) + " " + std::to_string(r) + " " + id);
    }
    void OnPropertyValueChanged(const std::string& id) override { add("property " + id); }
};

TEST(StandinAudio, FileChangesRaiseTheSystemsNotificationsOnTheModelsThread) {
    worldtest::StandinWorld world;
    // This fixture is in place before the recorder registers, so it is the baseline that later
    // changes are compared with.
    standin::set_audio_fixture({{"devices", {speakers(), mic()}}, {"default", "spk"}, {"default_capture", "mic"}});
    auto e = platform::create_device_enumerator();
    ASSERT_TRUE(e);
    auto rec = std::make_shared<Recorder>();
    ASSERT_TRUE((*e)->RegisterEndpointNotificationCallback(rec));

    // Only the communications role moves to the USB device, which is plugged in meanwhile.
    standin::set_audio_fixture({{"devices", {speakers(), mic(), usb()}},
                                {"default", {{"console", "spk"}, {"multimedia", "spk"}, {"communications", "usb"}}},
                                {"default_capture", "mic"}});
    // Delivery happens on another thread, so the queue has to be flushed before the record is
    // read.
    standin::flush_audio_notifications();
    {
        std::lock_guard g(rec->mu);
        // Only differences are raised: the console and multimedia roles still name spk, so they
        // give no entry, and the new device is announced before the role that points to it.
        EXPECT_EQ(rec->heard, (std::vector<std::string>{"added usb", "default 0 2 usb"}));
        // Emptied so that the next comparison sees only what the policy calls raise.
        rec->heard.clear();
    }
    // The program's own default change is written back and raised per role.
    auto policy = platform::create_policy_config();
    ASSERT_TRUE(policy);
    ASSERT_TRUE((*policy)->SetDefaultEndpoint(u"usb", platform::eConsole));
    ASSERT_TRUE((*policy)->SetDefaultEndpoint(u"usb", platform::eMultimedia));
    // An id that is not among the devices is refused with an error text, and the record checked
    // below has no entry for it.
    auto unknown = (*policy)->SetDefaultEndpoint(u"nothing", platform::eConsole);
    ASSERT_FALSE(unknown);
    EXPECT_FALSE(unknown.error().text().empty());
    standin::flush_audio_notifications();
    {
        std::lock_guard g(rec->mu);
        EXPECT_EQ(rec->heard, (std::vector<std::string>{"default 0 0 usb", "default 0 1 usb"}));
    }
    // Only console and multimedia were set through the policy; communications was already usb from
    // the second fixture.
    EXPECT_EQ(standin::audio_fixture()["default"],
              (json{{"console", "usb"}, {"multimedia", "usb"}, {"communications", "usb"}}));
    ASSERT_TRUE((*e)->UnregisterEndpointNotificationCallback(rec));
}

class VolumeThreadTest : public ::testing::Test {
protected:
    worldtest::StandinWorld world;
    std::shared_ptr<testsupport::RecordingShell> rec = std::make_shared<testsupport::RecordingShell>();
    // Built from rec, so it must stay declared after it: members are initialised in order of
    // declaration.
    shell::ShellHandle app{rec};
};

TEST_F(VolumeThreadTest, CommandsChangeTheEndpointAndTheTopicFollows) {
    standin::set_audio_fixture({{"devices", {speakers(0.5), usb(0.3)}}, {"default", "spk"}});
    VolumeThreads threads(app);
    // The flag picks the thread: false serves the "volume" topic, true serves "music-volume".
    // volume_send takes the same flag first.
    threads.start(false);
    // The threads publish in their own time, so topics are polled with eventually instead of being
    // read once.
    ASSERT_TRUE(eventually([] {
        return topic_text("volume") == R"j({"level":50,"muted":false,"device":"Speakers (Realtek Audio)"})j";
    })) << topic_text("volume");

    // Beyond the scale on purpose: 1.5 is clamped to 1.0, so the topic shows 100 and the endpoint
    // holds 1.0.
    media::volume_send(false, {Kind::Set, 1.5f});
    ASSERT_TRUE(eventually([] { return state::hub_get("volume")["level"] == 100; }));
    EXPECT_EQ(standin::audio_fixture()["devices"][0]["level"], 1.0);

    media::volume_send(false, {Kind::Set, 0.99f});
    media::volume_send(false, {Kind::Step, 0.02f});
    ASSERT_TRUE(eventually([] { return standin::audio_fixture()["devices"][0]["level"] == 1.0; }));

    media::volume_send(false, {Kind::ToggleMute});
    // Waiting for each toggle to show up before sending the next keeps the two states apart, so
    // each one is seen in the topic.
    ASSERT_TRUE(eventually([] { return state::hub_get("volume")["muted"] == true; }));
    media::volume_send(false, {Kind::ToggleMute});
    ASSERT_TRUE(eventually([] { return state::hub_get("volume")["muted"] == false; }));
    // Both mute changes went out as events.
    int muted_events = 0;
    // Only events with muted true are counted, so the level changes and the unmute add nothing and
    // the total is 1. The is_object test keeps a null payload from being indexed.
    for (const auto& p : rec->events_named("volume")) muted_events += p.is_object() && p["muted"] == true;
    EXPECT_EQ(muted_events, 1);

    // A change made elsewhere (the system's mixer) arrives through the endpoint callback.
    auto fx = standin::audio_fixture();
    // 0.125 is exact in binary, so the topic has to show 12.5 rounded up to 13.
    fx["devices"][0]["level"] = 0.125;
    standin::set_audio_fixture(fx);
    ASSERT_TRUE(eventually([] { return state::hub_get("volume")["level"] == 13; })) << topic_text("volume");

    // A new default device reopens with its name and level.
    fx = standin::audio_fixture();
    fx["default"] = "usb";
    standin::set_audio_fixture(fx);
    // Level, mute state and name must all come from the new endpoint: usb stands at 0.3 in the
    // fixture, hence 30.
    ASSERT_TRUE(eventually([] {
        return topic_text("volume") == R"j({"level":30,"muted":false,"device":"Speakers (USB Audio)"})j";
    })) << topic_text("volume");
}

TEST_F(VolumeThreadTest, TheMusicDeviceFallsBackToTheDefaultWhileUnplugged) {
    // The settings name usb as the music device before the thread starts, so the thread meets a
    // chosen device that it cannot open yet.
    world.write_settings({{"widget_opts", {{"music", {{"device", "usb"}}}}}});
    // The 8 is the state given to usb, which marks it as unplugged; further down it is set to 1,
    // active again.
    standin::set_audio_fixture({{"devices", {speakers(0.5), usb(0.3, 8), mic()}}, {"default", "spk"}});
    VolumeThreads threads(app);
    threads.start(true);
    ASSERT_TRUE(eventually([] { return state::hub_get("music-volume")["device"] == "Speakers (Realtek Audio)"; }))
        << topic_text("music-volume");
    // The list holds active outputs only: usb is left out while unplugged, and mic because it is a
    // capture device.
    EXPECT_EQ(topic_text("audio-devices"),
              R"j([{"id":"spk","name":"Speakers (Realtek Audio)","form":1,"default":true}])j");

    auto fx = standin::audio_fixture();
    fx["devices"][1]["state"] = 1;  // plugged back
    standin::set_audio_fixture(fx);
    // The default is still spk, so the move to usb comes from the settings' choice being available
    // again.
    ASSERT_TRUE(eventually([] {
        return topic_text("music-volume") == R"j({"level":30,"muted":false,"device":"Speakers (USB Audio)"})j";
    })) << topic_text("music-volume");
    // spk and usb; mic stays out as before.
    EXPECT_EQ(state::hub_get("audio-devices").size(), 2u);

    // Music commands go to the music device only.
    media::volume_send(true, {Kind::Set, 0.6f});
    ASSERT_TRUE(eventually([] { return state::hub_get("music-volume")["level"] == 60; }));
    // Device 0 is spk, the default output. It keeps its 0.5, which shows that the command reached
    // usb alone.
    EXPECT_EQ(standin::audio_fixture()["devices"][0]["level"], 0.5);
}

TEST_F(VolumeThreadTest, WithoutAnOutputTheTopicsAreNullUntilOneAppears) {
    standin::set_audio_fixture({{"devices", {mic()}}, {"default_capture", "mic"}});
    VolumeThreads threads(app);
    threads.start(false);
    threads.start(true);
    ASSERT_TRUE(eventually([] { return topic_text("audio-devices") == "[]"; }));
    ASSERT_TRUE(eventually([] {
        // The first term is true once the topic holds something. Together with the text it asks
        // for a published null, not just a topic that nobody has written yet.
        return !state::hub_get_ordered("volume") == false && topic_text("volume") == "null" &&
               topic_text("music-volume") == "null";
    }));
    media::volume_send(false, {Kind::Set, 0.9f});  // dropped: no device
    standin::set_audio_fixture({{"devices", {mic(), speakers(0.2)}}, {"default", "spk"}, {"default_capture", "mic"}});
    // The level is the fixture's 0.2 and not the 0.9 sent earlier, so a command dropped without a
    // device is not replayed when one appears.
    ASSERT_TRUE(eventually([] { return state::hub_get("volume")["level"] == 20; })) << topic_text("volume");
    // No music device is set in this test, so the music thread follows the same new default.
    ASSERT_TRUE(eventually([] { return state::hub_get("music-volume")["level"] == 20; }));
}

TEST(VolumeCommands, PostPercentOverHundredToTheChosenThread) {
    // Two channels stand in for the two threads, so the test can see which one a command was
    // posted to.
    auto [tx, rx] = media::Channel<VolumeCommand>::make();
    auto [mtx, mrx] = media::Channel<VolumeCommand>::make();
    media::volume_tx().reset();
    media::music_volume_tx().reset();
    command::CommandTable t;
    media::register_volume_commands(t);
    // Arguments are checked when the command is bound and the work is done when the bound call
    // runs. A failure in either step comes back as its error text, and success as "ok".
    auto run = [&](const char* name, const char* body) {
        auto bound = t.find(name)->bind(shell::ShellHandle(), shell::Request("bar-0", name, body, shell::Responder()));
        if (!bound) return bound.error();
        auto r = (*bound)();
        return r ? std::string("ok") : r.error();
    };
    // Before the threads start nothing is sent and the answer is still null.
    EXPECT_EQ(run("volume_set", R"({"level":37})"), "ok");
    media::volume_tx().set_once(tx);
    media::music_volume_tx().set_once(mtx);
    EXPECT_EQ(run("volume_set", R"({"level":37})"), "ok");
    EXPECT_EQ(run("volume_step", R"({"step":-2,"music":true})"), "ok");
    // A null music flag counts as false, so this goes to the main thread. The level is posted as
    // 1.5, because the command only divides by 100 and leaves the clamping to the receiver.
    EXPECT_EQ(run("volume_set", R"({"level":150,"music":null})"), "ok");
    // A missing level and a music flag that is not a boolean are both errors, and neither may post
    // anything.
    EXPECT_NE(run("volume_set", R"({"music":true})"), "ok");
    EXPECT_NE(run("volume_step", R"({"step":2,"music":"yes"})"), "ok");
    bool timed_out = false;
    auto a = rx.recv_for(std::chrono::milliseconds(0), timed_out);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->kind, Kind::Set);
    EXPECT_FLOAT_EQ(a->value, 0.37f);
    auto b = rx.recv_for(std::chrono::milliseconds(0), timed_out);
    ASSERT_TRUE(b);
    EXPECT_FLOAT_EQ(b->value, 1.5f);
    // The main channel holds exactly two messages. A third would mean that the early volume_set,
    // or one of the refused commands, had been sent after all.
    EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(0), timed_out));
    auto m = mrx.recv_for(std::chrono::milliseconds(0), timed_out);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->kind, Kind::Step);
    // A step of -2 percent is posted as -0.02, with its sign kept.
    EXPECT_FLOAT_EQ(m->value, -0.02f);
    // The senders outlive this test, while the receivers are local to it, so they are cleared for
    // the tests that follow.
    media::volume_tx().reset();
    media::music_volume_tx().reset();
}

TEST(VolumeReactions, OnlyAChangedMusicDeviceReopensTheMusicThread) {
    auto [tx, rx] = media::Channel<VolumeCommand>::make();
    media::music_volume_tx().reset();
    media::music_volume_tx().set_once(tx);
    state::Settings old, same, changed;
    // Same device with a different blocked list: the reaction must compare the device alone and
    // not the whole music section.
    old.widget_opts = json{{"music", {{"device", "usb"}, {"blocked", json::array()}}}};
    same.widget_opts = json{{"music", {{"device", "usb"}, {"blocked", {"x"}}}}};
    changed.widget_opts = json{{"music", {{"device", "spk"}}}};
    std::vector<state::SettingsReaction> reactions = media::subsystem().settings_reactions;
    // Runs a reaction as a settings change would: call follows only if when accepts the old and
    // new settings. Filtering by name keeps the subsystem's other reactions out of the test.
    auto run = [&](const state::Settings& a, const state::Settings& b) {
        for (auto& r : reactions)
            if (r.name == "music_device" && r.when(a, b)) r.call(shell::ShellHandle(), a, b);
    };
    run(old, same);
    bool timed_out = false;
    // The wait is zero because the reaction runs on this thread, so a message would already be in
    // the channel.
    EXPECT_FALSE(rx.recv_for(std::chrono::milliseconds(0), timed_out));
    run(old, changed);
    auto got = rx.recv_for(std::chrono::milliseconds(0), timed_out);
    ASSERT_TRUE(got);
    // The message is the same kind that a system notification posts, so a changed setting and a
    // changed device lead to the same reopening.
    EXPECT_EQ(got->kind, Kind::DeviceChanged);
    media::music_volume_tx().reset();
}

}  // namespace
}  // namespace kelvane::mediatest
