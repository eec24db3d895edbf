// Core Audio on either backend: the endpoint enumerator, the default speakers, and a volume
// set through the endpoint reading back. The stand-in machine gets speakers as a Windows
// machine has them; Wine has an endpoint only over a sound device and a stub volume.
#include <gtest/gtest.h>

#include <cmath>

#include "contract.hpp"
#include "platform/core_audio.hpp"

#ifndef _WIN32
#include <nlohmann/json.hpp>

#include "platform/stand-in/audio_control.hpp"
#endif

namespace kelvane::platform {
namespace {

class CoreAudioContract : public contract::Contract {
protected:
    void SetUp() override {
        Contract::SetUp();
#ifndef _WIN32
        standin::set_audio_fixture(nlohmann::json::parse(R"({"devices": [{"id": "{0.0.0.00000000}.{speakers}",
            "name": "Динамики", "form": 1, "flow": "render", "level": 0.5, "muted": false}],
            "default": "{0.0.0.00000000}.{speakers}"})"));
#endif
        (void)co_initialize_multithreaded();
    }
};

TEST_F(CoreAudioContract, TheEnumeratorIsMadeAndListsEndpoints) {
    auto enumerator = create_device_enumerator();
    ASSERT_TRUE(enumerator) << enumerator.error().text();
    auto all = (*enumerator)->EnumAudioEndpoints(eRender, 0xF);
    ASSERT_TRUE(all) << all.error().text();
    EXPECT_FALSE((*enumerator)->GetDevice("{no such endpoint}")) << "an unknown id is no device";
}

TEST_F(CoreAudioContract, TheDefaultSpeakersTakeAVolumeAndAMute) {
    KELVANE_SKIP_UNDER_WINE("no audio endpoint without a sound device, and the endpoint volume is a stub");
    auto enumerator = create_device_enumerator();
    ASSERT_TRUE(enumerator) << enumerator.error().text();
    auto device = (*enumerator)->GetDefaultAudioEndpoint(eRender, eConsole);
    ASSERT_TRUE(device) << device.error().text();
    auto id = (*device)->GetId();
    ASSERT_TRUE(id && !id->empty());
    auto volume = (*device)->ActivateEndpointVolume();
    ASSERT_TRUE(volume) << volume.error().text();
    auto before = (*volume)->GetMasterVolumeLevelScalar();
    auto muted = (*volume)->GetMute();
    ASSERT_TRUE(before && muted);
    const float wanted = *before > 0.5f ? 0.25f : 0.75f;
    ASSERT_TRUE((*volume)->SetMasterVolumeLevelScalar(wanted));
    EXPECT_TRUE(contract::wait_until([&] {
        auto now = (*volume)->GetMasterVolumeLevelScalar();
        return now && std::fabs(*now - wanted) < 0.01f;
    }));
    ASSERT_TRUE((*volume)->SetMute(!*muted));
    EXPECT_TRUE(contract::wait_until([&] { return (*volume)->GetMute() == !*muted; }));
    // As it was.
    (void)(*volume)->SetMasterVolumeLevelScalar(*before);
    (void)(*volume)->SetMute(*muted);
}

}  // namespace
}  // namespace kelvane::platform
