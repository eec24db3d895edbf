#pragma once
// Windows Core Audio: render and capture endpoints, their volume and notifications, the
// audio sessions of each endpoint, and the policy object that sets the default endpoint.
// The interfaces keep the COM names and call order; each object is shared and released
// when its last holder lets go.
//
// Stand-in: a model in audio.json under the stand-in root (audio_control.hpp). The file is
// watched: a change by a test or the virtual screen raises what Windows raises, on a thread
// of the model's; the program's own changes (level, mute, default) are written back and
// raise the same notifications (OnNotify after a set, as Windows does).
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::platform {

enum EDataFlow : int { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole : int { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

inline constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
inline constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
inline constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
inline constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;

// AudioSessionState
inline constexpr int AudioSessionStateInactive = 0;
inline constexpr int AudioSessionStateActive = 1;
inline constexpr int AudioSessionStateExpired = 2;

// A failed call: its HRESULT and the system's message for it.
struct ComError {
    HRESULT code = 0;
    std::string message;
    // "<message> (0x80070490)"
    std::string text() const;
};
template <class T>
using ComResult = std::expected<T, ComError>;

// CoInitializeEx(COINIT_MULTITHREADED) for the calling thread.
ComResult<void> co_initialize_multithreaded();

// Called by the system on threads of its own; each call must return quickly.
class IMMNotificationClient {
public:
    virtual ~IMMNotificationClient() = default;
    virtual void OnDeviceStateChanged(const std::string& id, DWORD new_state) = 0;
    virtual void OnDeviceAdded(const std::string& id) = 0;
    virtual void OnDeviceRemoved(const std::string& id) = 0;
    virtual void OnDefaultDeviceChanged(EDataFlow flow, ERole role, const std::string& id) = 0;
    virtual void OnPropertyValueChanged(const std::string& id) = 0;
};

class IAudioEndpointVolumeCallback {
public:
    virtual ~IAudioEndpointVolumeCallback() = default;
    // The level or the mute flag changed (the notification data is not passed on).
    virtual void OnNotify() = 0;
};

class IAudioEndpointVolume {
public:
    virtual ~IAudioEndpointVolume() = default;
    virtual ComResult<void> RegisterControlChangeNotify(std::shared_ptr<IAudioEndpointVolumeCallback> cb) = 0;
    virtual ComResult<void> UnregisterControlChangeNotify(const std::shared_ptr<IAudioEndpointVolumeCallback>& cb) = 0;
    virtual ComResult<float> GetMasterVolumeLevelScalar() = 0;
    // With no event context.
    virtual ComResult<void> SetMasterVolumeLevelScalar(float level) = 0;
    virtual ComResult<bool> GetMute() = 0;
    virtual ComResult<void> SetMute(bool muted) = 0;
};

// One audio session: IAudioSessionControl2 and its ISimpleAudioVolume together (a session
// whose either interface cannot be had is not listed).
class IAudioSession {
public:
    virtual ~IAudioSession() = default;
    // IsSystemSoundsSession answered S_OK.
    virtual bool IsSystemSoundsSession() = 0;
    virtual ComResult<DWORD> GetProcessId() = 0;
    virtual ComResult<int> GetState() = 0;
    virtual ComResult<float> GetMasterVolume() = 0;
    virtual ComResult<void> SetMasterVolume(float level) = 0;
    virtual ComResult<bool> GetMute() = 0;
    virtual ComResult<void> SetMute(bool muted) = 0;
};

class IMMDevice {
public:
    virtual ~IMMDevice() = default;
    virtual ComResult<std::string> GetId() = 0;
    virtual ComResult<DWORD> GetState() = 0;
    // OpenPropertyStore(STGM_READ) and PKEY_Device_FriendlyName.
    virtual ComResult<std::string> FriendlyName() = 0;
    // OpenPropertyStore(STGM_READ) and PKEY_AudioEndpoint_FormFactor.
    virtual ComResult<UINT> FormFactor() = 0;
    // Activate(IAudioEndpointVolume, CLSCTX_ALL).
    virtual ComResult<std::shared_ptr<IAudioEndpointVolume>> ActivateEndpointVolume() = 0;
    // Activate(IAudioSessionManager2, CLSCTX_ALL), GetSessionEnumerator, then GetCount
    // (0 when unreadable) and every GetSession; an element that cannot be had is an error.
    virtual ComResult<std::vector<ComResult<std::shared_ptr<IAudioSession>>>> Sessions() = 0;
};

class IMMDeviceEnumerator {
public:
    virtual ~IMMDeviceEnumerator() = default;
    // EnumAudioEndpoints, then every Item of the collection in order (an item that cannot
    // be had is an error element).
    virtual ComResult<std::vector<ComResult<std::shared_ptr<IMMDevice>>>> EnumAudioEndpoints(EDataFlow flow,
                                                                                             DWORD state_mask) = 0;
    virtual ComResult<std::shared_ptr<IMMDevice>> GetDefaultAudioEndpoint(EDataFlow flow, ERole role) = 0;
    virtual ComResult<std::shared_ptr<IMMDevice>> GetDevice(const std::string& id) = 0;
    virtual ComResult<void> RegisterEndpointNotificationCallback(std::shared_ptr<IMMNotificationClient> client) = 0;
    virtual ComResult<void> UnregisterEndpointNotificationCallback(
        const std::shared_ptr<IMMNotificationClient>& client) = 0;
};

// CoCreateInstance(MMDeviceEnumerator, CLSCTX_ALL).
ComResult<std::shared_ptr<IMMDeviceEnumerator>> create_device_enumerator();

// The audio policy-configuration object: class {870AF99C-171D-4F9E-AF0D-E63DF40C2BC9},
// interface {F8679F50-850A-41CF-9C72-430F290290C8}.
class IPolicyConfig {
public:
    virtual ~IPolicyConfig() = default;
    // The interface's fourteenth method: makes the endpoint the default for the role.
    virtual ComResult<void> SetDefaultEndpoint(const std::u16string& id, ERole role) = 0;
};
// CoCreateInstance for IUnknown (CLSCTX_ALL), then QueryInterface.
ComResult<std::shared_ptr<IPolicyConfig>> create_policy_config();

}  // namespace kelvane::platform
