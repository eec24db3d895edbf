#pragma once
// A stand-in world with audio.json and media.json, and waits for hub topics.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "media/media_sessions.hpp"
#include "media/volume.hpp"
#include "platform/stand-in/audio_control.hpp"
#include "state/hub.hpp"
#include "support/standin_world.hpp"

namespace kelvane::mediatest {

using nlohmann::json;
namespace standin = kelvane::platform::standin;

// Polls until `ok` holds (at most 10 s); false when it never did.
inline bool eventually(const std::function<bool()>& ok) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < until) {
        if (ok()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return ok();
}

// The ordered text of a topic as hub_get answers it ("null" when absent or null).
inline std::string topic_text(const char* topic) {
    if (auto o = state::hub_get_ordered(topic)) return o->dump();
    return state::hub_get(topic).dump();
}

inline json speakers(double level = 0.5) {
    return {{"id", "spk"}, {"name", "Speakers (Realtek Audio)"}, {"form", 1}, {"level", level}, {"muted", false}};
}
inline json usb(double level = 0.3, int state = 1) {
    return {{"id", "usb"}, {"name", "Speakers (USB Audio)"}, {"form", 3}, {"level", level}, {"state", state}};
}
inline json mic() { return {{"id", "mic"}, {"name", "Microphone"}, {"form", 4}, {"flow", "capture"}}; }

// Volume threads of this test: started on threads of the test, ended (their channels
// closed) and joined when it ends.
class VolumeThreads {
public:
    explicit VolumeThreads(shell::ShellHandle app) : app_(std::move(app)) {
        media::volume_tx().reset();
        media::music_volume_tx().reset();
    }
    void start(bool music) {
        threads_.emplace_back([app = app_, music] { media::volume_thread(app, music); });
        auto& slot = music ? media::music_volume_tx() : media::volume_tx();
        ASSERT_TRUE(eventually([&] { return slot.is_set(); }));
    }
    ~VolumeThreads() {
        media::volume_tx().reset();
        media::music_volume_tx().reset();
        for (auto& t : threads_) t.join();
    }

private:
    shell::ShellHandle app_;
    std::vector<std::thread> threads_;
};

}  // namespace kelvane::mediatest
