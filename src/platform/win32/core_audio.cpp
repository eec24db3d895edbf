// Core Audio on Windows: the device enumerator, endpoint volume, audio sessions and the
// policy-configuration object (declared here: the SDK does not publish it).
#include "platform/core_audio.hpp"

#include "platform/detail/com_ref.hpp"
#include "platform/win32/common.hpp"

#include <audiopolicy.h>
#include <endpointvolume.h>
#include <mmdeviceapi.h>

#include <atomic>
#include <map>
#include <mutex>

namespace kelvane::platform {

namespace {

using win32::hresult_text;

// The two endpoint properties read here (the SDK's definitions need INITGUID in one file
// of the program; these are the same keys).
constexpr PROPERTYKEY kFriendlyName = {{0xA45C254E, 0xDF1C, 0x4EFD, {0x80, 0x20, 0x67, 0xD1, 0x46, 0xA8, 0x50, 0xE0}},
                                       14};
constexpr PROPERTYKEY kFormFactor = {{0x1DA5D803, 0xD492, 0x4EDD, {0x8C, 0x23, 0xE0, 0xC0, 0xFF, 0xEE, 0x7F, 0x0E}}, 0};

ComError com_error(::HRESULT hr) { return ComError{static_cast<HRESULT>(hr), hresult_text(hr)}; }

template <class T>
using Com = platform::detail::ComRef<T>;

std::string from_wide(const wchar_t* s) { return s ? win32::narrow(std::wstring(s)) : std::string(); }

// A free-threaded COM object around one of our handlers.
template <class Iface>
class ComObject : public Iface {
public:
    ::ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ::ULONG STDMETHODCALLTYPE Release() override {
        const ::ULONG n = --refs_;
        if (n == 0) delete this;
        return n;
    }
    ::HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (!out) return E_POINTER;
        if (iid == __uuidof(IUnknown) || iid == __uuidof(Iface)) {
            *out = static_cast<Iface*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    virtual ~ComObject() = default;

private:
    std::atomic<::ULONG> refs_{1};
};

class NotificationBridge final : public ComObject<::IMMNotificationClient> {
public:
    explicit NotificationBridge(std::shared_ptr<platform::IMMNotificationClient> c) : c_(std::move(c)) {}
    ::HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR id, ::DWORD state) override {
        c_->OnDeviceStateChanged(from_wide(id), state);
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR id) override {
        c_->OnDeviceAdded(from_wide(id));
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR id) override {
        c_->OnDeviceRemoved(from_wide(id));
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(::EDataFlow flow, ::ERole role, LPCWSTR id) override {
        c_->OnDefaultDeviceChanged(static_cast<EDataFlow>(flow), static_cast<ERole>(role), from_wide(id));
        return S_OK;
    }
    ::HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR id, const PROPERTYKEY) override {
        c_->OnPropertyValueChanged(from_wide(id));
        return S_OK;
    }

private:
    std::shared_ptr<platform::IMMNotificationClient> c_;
};

class VolumeBridge final : public ComObject<::IAudioEndpointVolumeCallback> {
public:
    explicit VolumeBridge(std::shared_ptr<platform::IAudioEndpointVolumeCallback> c) : c_(std::move(c)) {}
    ::HRESULT STDMETHODCALLTYPE OnNotify(PAUDIO_VOLUME_NOTIFICATION_DATA) override {
        c_->OnNotify();
        return S_OK;
    }

private:
    std::shared_ptr<platform::IAudioEndpointVolumeCallback> c_;
};

class EndpointVolume final : public platform::IAudioEndpointVolume {
public:
    explicit EndpointVolume(Com<::IAudioEndpointVolume> v) : v_(std::move(v)) {}
    ComResult<void> RegisterControlChangeNotify(std::shared_ptr<platform::IAudioEndpointVolumeCallback> cb) override {
        Com<VolumeBridge> bridge(new VolumeBridge(cb));
        if (::HRESULT hr = v_->RegisterControlChangeNotify(bridge.get()); FAILED(hr))
            return std::unexpected(com_error(hr));
        std::lock_guard guard(mu_);
        bridges_[cb.get()] = bridge;
        return {};
    }
    ComResult<void> UnregisterControlChangeNotify(
        const std::shared_ptr<platform::IAudioEndpointVolumeCallback>& cb) override {
        Com<VolumeBridge> bridge;
        {
            std::lock_guard guard(mu_);
            auto it = bridges_.find(cb.get());
            if (it == bridges_.end()) return std::unexpected(com_error(E_INVALIDARG));
            bridge = it->second;
            bridges_.erase(it);
        }
        if (::HRESULT hr = v_->UnregisterControlChangeNotify(bridge.get()); FAILED(hr))
            return std::unexpected(com_error(hr));
        return {};
    }
    ComResult<float> GetMasterVolumeLevelScalar() override {
        float level = 0;
        if (::HRESULT hr = v_->GetMasterVolumeLevelScalar(&level); FAILED(hr)) return std::unexpected(com_error(hr));
        return level;
    }
    ComResult<void> SetMasterVolumeLevelScalar(float level) override {
        if (::HRESULT hr = v_->SetMasterVolumeLevelScalar(level, nullptr); FAILED(hr))
            return std::unexpected(com_error(hr));
        return {};
    }
    ComResult<bool> GetMute() override {
        BOOL muted = FALSE;
        if (::HRESULT hr = v_->GetMute(&muted); FAILED(hr)) return std::unexpected(com_error(hr));
        return muted != FALSE;
    }
    ComResult<void> SetMute(bool muted) override {
        if (::HRESULT hr = v_->SetMute(muted ? TRUE : FALSE, nullptr); FAILED(hr))
            return std::unexpected(com_error(hr));
        return {};
    }

private:
    Com<::IAudioEndpointVolume> v_;
    std::mutex mu_;
    std::map<const void*, Com<VolumeBridge>> bridges_;
};

class Session final : public platform::IAudioSession {
public:
    Session(Com<IAudioSessionControl2> control, Com<ISimpleAudioVolume> volume)
        : control_(std::move(control)), volume_(std::move(volume)) {}
    bool IsSystemSoundsSession() override { return control_->IsSystemSoundsSession() == S_OK; }
    ComResult<DWORD> GetProcessId() override {
        ::DWORD pid = 0;
        if (::HRESULT hr = control_->GetProcessId(&pid); FAILED(hr)) return std::unexpected(com_error(hr));
        return DWORD(pid);
    }
    ComResult<int> GetState() override {
        AudioSessionState st{};
        if (::HRESULT hr = control_->GetState(&st); FAILED(hr)) return std::unexpected(com_error(hr));
        return int(st);
    }
    ComResult<float> GetMasterVolume() override {
        float level = 0;
        if (::HRESULT hr = volume_->GetMasterVolume(&level); FAILED(hr)) return std::unexpected(com_error(hr));
        return level;
    }
    ComResult<void> SetMasterVolume(float level) override {
        if (::HRESULT hr = volume_->SetMasterVolume(level, nullptr); FAILED(hr)) return std::unexpected(com_error(hr));
        return {};
    }
    ComResult<bool> GetMute() override {
        BOOL muted = FALSE;
        if (::HRESULT hr = volume_->GetMute(&muted); FAILED(hr)) return std::unexpected(com_error(hr));
        return muted != FALSE;
    }
    ComResult<void> SetMute(bool muted) override {
        if (::HRESULT hr = volume_->SetMute(muted ? TRUE : FALSE, nullptr); FAILED(hr))
            return std::unexpected(com_error(hr));
        return {};
    }

private:
    Com<IAudioSessionControl2> control_;
    Com<ISimpleAudioVolume> volume_;
};

class Device final : public platform::IMMDevice {
public:
    explicit Device(Com<::IMMDevice> d) : d_(std::move(d)) {}
    ComResult<std::string> GetId() override {
        LPWSTR id = nullptr;
        if (::HRESULT hr = d_->GetId(&id); FAILED(hr)) return std::unexpected(com_error(hr));
        std::string out = from_wide(id);
        CoTaskMemFree(id);
        return out;
    }
    ComResult<DWORD> GetState() override {
        ::DWORD st = 0;
        if (::HRESULT hr = d_->GetState(&st); FAILED(hr)) return std::unexpected(com_error(hr));
        return DWORD(st);
    }
    ComResult<std::string> FriendlyName() override {
        return property<std::string>(kFriendlyName, [](const PROPVARIANT& v) -> ComResult<std::string> {
            if (v.vt != VT_LPWSTR) return std::unexpected(com_error(E_UNEXPECTED));
            return from_wide(v.pwszVal);
        });
    }
    ComResult<UINT> FormFactor() override {
        return property<UINT>(kFormFactor, [](const PROPVARIANT& v) -> ComResult<UINT> {
            if (v.vt != VT_UI4) return std::unexpected(com_error(E_UNEXPECTED));
            return UINT(v.ulVal);
        });
    }
    ComResult<std::shared_ptr<platform::IAudioEndpointVolume>> ActivateEndpointVolume() override {
        Com<::IAudioEndpointVolume> v;
        if (::HRESULT hr =
                d_->Activate(__uuidof(::IAudioEndpointVolume), CLSCTX_ALL, nullptr, reinterpret_cast<void**>(v.put()));
            FAILED(hr))
            return std::unexpected(com_error(hr));
        return std::make_shared<EndpointVolume>(std::move(v));
    }
    ComResult<std::vector<ComResult<std::shared_ptr<platform::IAudioSession>>>> Sessions() override {
        Com<IAudioSessionManager2> manager;
        if (::HRESULT hr = d_->Activate(__uuidof(IAudioSessionManager2), CLSCTX_ALL, nullptr,
                                        reinterpret_cast<void**>(manager.put()));
            FAILED(hr))
            return std::unexpected(com_error(hr));
        Com<IAudioSessionEnumerator> list;
        if (::HRESULT hr = manager->GetSessionEnumerator(list.put()); FAILED(hr)) return std::unexpected(com_error(hr));
        int count = 0;
        if (FAILED(list->GetCount(&count))) count = 0;
        std::vector<ComResult<std::shared_ptr<platform::IAudioSession>>> out;
        for (int i = 0; i < count; ++i) {
            Com<IAudioSessionControl> control;
            if (::HRESULT hr = list->GetSession(i, control.put()); FAILED(hr)) {
                out.emplace_back(std::unexpected(com_error(hr)));
                continue;
            }
            Com<IAudioSessionControl2> control2;
            Com<ISimpleAudioVolume> volume;
            ::HRESULT hr =
                control->QueryInterface(__uuidof(IAudioSessionControl2), reinterpret_cast<void**>(control2.put()));
            if (SUCCEEDED(hr))
                hr = control->QueryInterface(__uuidof(ISimpleAudioVolume), reinterpret_cast<void**>(volume.put()));
            if (FAILED(hr)) {
                out.emplace_back(std::unexpected(com_error(hr)));
                continue;
            }
            out.emplace_back(std::make_shared<Session>(std::move(control2), std::move(volume)));
        }
        return out;
    }

private:
    template <class T, class F>
    ComResult<T> property(const PROPERTYKEY& key, F read) {
        Com<IPropertyStore> store;
        if (::HRESULT hr = d_->OpenPropertyStore(STGM_READ, store.put()); FAILED(hr))
            return std::unexpected(com_error(hr));
        PROPVARIANT v;
        PropVariantInit(&v);
        if (::HRESULT hr = store->GetValue(key, &v); FAILED(hr)) return std::unexpected(com_error(hr));
        ComResult<T> out = read(v);
        PropVariantClear(&v);
        return out;
    }
    Com<::IMMDevice> d_;
};

class Enumerator final : public platform::IMMDeviceEnumerator {
public:
    explicit Enumerator(Com<::IMMDeviceEnumerator> e) : e_(std::move(e)) {}
    ComResult<std::vector<ComResult<std::shared_ptr<platform::IMMDevice>>>> EnumAudioEndpoints(EDataFlow flow,
                                                                                               DWORD mask) override {
        Com<IMMDeviceCollection> list;
        if (::HRESULT hr = e_->EnumAudioEndpoints(static_cast<::EDataFlow>(flow), mask, list.put()); FAILED(hr))
            return std::unexpected(com_error(hr));
        UINT count = 0;
        if (FAILED(list->GetCount(&count))) count = 0;
        std::vector<ComResult<std::shared_ptr<platform::IMMDevice>>> out;
        for (UINT i = 0; i < count; ++i) {
            Com<::IMMDevice> d;
            if (::HRESULT hr = list->Item(i, d.put()); FAILED(hr))
                out.emplace_back(std::unexpected(com_error(hr)));
            else
                out.emplace_back(std::make_shared<Device>(std::move(d)));
        }
        return out;
    }
    ComResult<std::shared_ptr<platform::IMMDevice>> GetDefaultAudioEndpoint(EDataFlow flow, ERole role) override {
        Com<::IMMDevice> d;
        if (::HRESULT hr =
                e_->GetDefaultAudioEndpoint(static_cast<::EDataFlow>(flow), static_cast<::ERole>(role), d.put());
            FAILED(hr))
            return std::unexpected(com_error(hr));
        return std::make_shared<Device>(std::move(d));
    }
    ComResult<std::shared_ptr<platform::IMMDevice>> GetDevice(const std::string& id) override {
        Com<::IMMDevice> d;
        if (::HRESULT hr = e_->GetDevice(win32::wide(id).c_str(), d.put()); FAILED(hr))
            return std::unexpected(com_error(hr));
        return std::make_shared<Device>(std::move(d));
    }
    ComResult<void> RegisterEndpointNotificationCallback(std::shared_ptr<platform::IMMNotificationClient> c) override {
        Com<NotificationBridge> bridge(new NotificationBridge(c));
        if (::HRESULT hr = e_->RegisterEndpointNotificationCallback(bridge.get()); FAILED(hr))
            return std::unexpected(com_error(hr));
        std::lock_guard guard(mu_);
        bridges_[c.get()] = bridge;
        return {};
    }
    ComResult<void> UnregisterEndpointNotificationCallback(
        const std::shared_ptr<platform::IMMNotificationClient>& c) override {
        Com<NotificationBridge> bridge;
        {
            std::lock_guard guard(mu_);
            auto it = bridges_.find(c.get());
            if (it == bridges_.end()) return std::unexpected(com_error(E_INVALIDARG));
            bridge = it->second;
            bridges_.erase(it);
        }
        if (::HRESULT hr = e_->UnregisterEndpointNotificationCallback(bridge.get()); FAILED(hr))
            return std::unexpected(com_error(hr));
        return {};
    }

private:
    Com<::IMMDeviceEnumerator> e_;
    std::mutex mu_;
    std::map<const void*, Com<NotificationBridge>> bridges_;
};

// The policy-configuration interface, as far as its fourteenth method: the ten before
// SetDefaultEndpoint are declared only to keep the table's order and never called.
struct IPolicyConfigAbi : public IUnknown {
    virtual ::HRESULT STDMETHODCALLTYPE GetMixFormat(PCWSTR, void**) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE GetDeviceFormat(PCWSTR, INT, void**) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE ResetDeviceFormat(PCWSTR) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE SetDeviceFormat(PCWSTR, void*, void*) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE GetProcessingPeriod(PCWSTR, INT, void*, void*) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE SetProcessingPeriod(PCWSTR, void*) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE GetShareMode(PCWSTR, void*) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE SetShareMode(PCWSTR, void*) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE GetPropertyValue(PCWSTR, const PROPERTYKEY&, PROPVARIANT*) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE SetPropertyValue(PCWSTR, const PROPERTYKEY&, PROPVARIANT*) = 0;
    virtual ::HRESULT STDMETHODCALLTYPE SetDefaultEndpoint(PCWSTR id, ::ERole role) = 0;
};

constexpr CLSID kPolicyConfigClass = {0x870AF99C, 0x171D, 0x4F9E, {0xAF, 0x0D, 0xE6, 0x3D, 0xF4, 0x0C, 0x2B, 0xC9}};
constexpr IID kPolicyConfigIid = {0xF8679F50, 0x850A, 0x41CF, {0x9C, 0x72, 0x43, 0x0F, 0x29, 0x02, 0x90, 0xC8}};

class PolicyConfig final : public platform::IPolicyConfig {
public:
    explicit PolicyConfig(Com<IPolicyConfigAbi> p) : p_(std::move(p)) {}
    ComResult<void> SetDefaultEndpoint(const std::u16string& id, ERole role) override {
        std::wstring w(id.begin(), id.end());
        if (::HRESULT hr = p_->SetDefaultEndpoint(w.c_str(), static_cast<::ERole>(role)); FAILED(hr))
            return std::unexpected(com_error(hr));
        return {};
    }

private:
    Com<IPolicyConfigAbi> p_;
};

}  // namespace

ComResult<void> co_initialize_multithreaded() {
    ::HRESULT hr = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    // Already in the apartment (S_FALSE) is fine; in another one is a failure.
    if (FAILED(hr)) return std::unexpected(com_error(hr));
    return {};
}

ComResult<std::shared_ptr<platform::IMMDeviceEnumerator>> create_device_enumerator() {
    Com<::IMMDeviceEnumerator> e;
    if (::HRESULT hr = CoCreateInstance(__uuidof(MMDeviceEnumerator), nullptr, CLSCTX_ALL,
                                        __uuidof(::IMMDeviceEnumerator), reinterpret_cast<void**>(e.put()));
        FAILED(hr))
        return std::unexpected(com_error(hr));
    return std::make_shared<Enumerator>(std::move(e));
}

ComResult<std::shared_ptr<platform::IPolicyConfig>> create_policy_config() {
    Com<IUnknown> unknown;
    if (::HRESULT hr = CoCreateInstance(kPolicyConfigClass, nullptr, CLSCTX_ALL, __uuidof(IUnknown),
                                        reinterpret_cast<void**>(unknown.put()));
        FAILED(hr))
        return std::unexpected(com_error(hr));
    Com<IPolicyConfigAbi> policy;
    if (::HRESULT hr = unknown->QueryInterface(kPolicyConfigIid, reinterpret_cast<void**>(policy.put())); FAILED(hr))
        return std::unexpected(com_error(hr));
    return std::make_shared<PolicyConfig>(std::move(policy));
}

}  // namespace kelvane::platform
