// Windows Runtime media control. The mingw headers declare none of its interfaces, so the
// activation goes through combase's own entry points, loaded at run time (where they are
// missing, as on older systems and under Wine, the manager cannot be had).
#include "platform/media_session.hpp"

#include "platform/win32/common.hpp"

#include <inspectable.h>

namespace kelvane::platform {

namespace {

using win32::hresult_text;

using HSTRING_ = void*;
using RoGetActivationFactoryFn = ::HRESULT(WINAPI*)(HSTRING_, REFIID, void**);
using WindowsCreateStringFn = ::HRESULT(WINAPI*)(PCWSTR, UINT32, HSTRING_*);
using WindowsDeleteStringFn = ::HRESULT(WINAPI*)(HSTRING_);

// Windows.Media.Control.IGlobalSystemMediaTransportControlsSessionManagerStatics
constexpr IID kManagerStaticsIid = {0x2050C4EE, 0x11A0, 0x57DE, {0xAE, 0xD7, 0xC9, 0x7C, 0x70, 0x33, 0x82, 0x45}};
constexpr wchar_t kManagerClass[] = L"Windows.Media.Control.GlobalSystemMediaTransportControlsSessionManager";

ComError failure(::HRESULT hr, const char* what) {
    return ComError{static_cast<HRESULT>(hr), std::string(what) + ": " + hresult_text(hr)};
}

}  // namespace

ComResult<std::shared_ptr<IMediaSessionManager>> request_media_session_manager() {
    HMODULE combase = LoadLibraryW(L"combase.dll");
    auto get_factory = combase ? reinterpret_cast<RoGetActivationFactoryFn>(
                                     reinterpret_cast<void*>(GetProcAddress(combase, "RoGetActivationFactory")))
                               : nullptr;
    auto create = combase ? reinterpret_cast<WindowsCreateStringFn>(
                                reinterpret_cast<void*>(GetProcAddress(combase, "WindowsCreateString")))
                          : nullptr;
    auto destroy = combase ? reinterpret_cast<WindowsDeleteStringFn>(
                                 reinterpret_cast<void*>(GetProcAddress(combase, "WindowsDeleteString")))
                           : nullptr;
    if (!get_factory || !create || !destroy)
        return std::unexpected(ComError{static_cast<HRESULT>(0x80040154), "the Windows Runtime is not available"});
    HSTRING_ name = nullptr;
    if (::HRESULT hr = create(kManagerClass, UINT32(std::size(kManagerClass) - 1), &name); FAILED(hr))
        return std::unexpected(failure(hr, "WindowsCreateString"));
    IInspectable* statics = nullptr;
    ::HRESULT hr = get_factory(name, kManagerStaticsIid, reinterpret_cast<void**>(&statics));
    destroy(name);
    if (FAILED(hr)) return std::unexpected(failure(hr, "GlobalSystemMediaTransportControlsSessionManager"));
    statics->Release();
    // The session manager's interfaces past its activation are not declared in this build.
    return std::unexpected(
        ComError{static_cast<HRESULT>(E_NOTIMPL), "GlobalSystemMediaTransportControlsSessionManager: not implemented"});
}

}  // namespace kelvane::platform
