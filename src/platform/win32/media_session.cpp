// Windows Runtime media control. The mingw headers declare none of its interfaces (they are
// declared by hand in detail/winrt.hpp), and combase's entry points are loaded at run time:
// where they are missing, as on older systems, the manager cannot be had. Under Wine the
// manager's class is not registered and activation fails.
#include "platform/media_session.hpp"

#include "platform/detail/winrt.hpp"
#include "platform/win32/common.hpp"

#include <objidl.h>

namespace kelvane::platform {

namespace {

using win32::hresult_text;

using HSTRING_ = void*;
using RoGetActivationFactoryFn = ::HRESULT(WINAPI*)(HSTRING_, REFIID, void**);
using WindowsCreateStringFn = ::HRESULT(WINAPI*)(PCWSTR, UINT32, HSTRING_*);
using WindowsDeleteStringFn = ::HRESULT(WINAPI*)(HSTRING_);
using WindowsGetStringRawBufferFn = PCWSTR(WINAPI*)(HSTRING_, UINT32*);
// shcore: a classic stream over a runtime random-access stream, read synchronously.
using CreateStreamOverRandomAccessStreamFn = ::HRESULT(WINAPI*)(IUnknown*, REFIID, void**);

struct CombaseEntries {
    RoGetActivationFactoryFn get_factory = nullptr;
    WindowsCreateStringFn create = nullptr;
    WindowsDeleteStringFn destroy = nullptr;
    WindowsGetStringRawBufferFn buffer = nullptr;
    CreateStreamOverRandomAccessStreamFn stream_over = nullptr;
};

template <class Fn>
Fn combase_entry(HMODULE module, const char* name) {
    return module ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module, name))) : nullptr;
}

const CombaseEntries& combase_entries() {
    static const CombaseEntries c = [] {
        CombaseEntries c;
        HMODULE m = LoadLibraryW(L"combase.dll");
        c.get_factory = combase_entry<RoGetActivationFactoryFn>(m, "RoGetActivationFactory");
        c.create = combase_entry<WindowsCreateStringFn>(m, "WindowsCreateString");
        c.destroy = combase_entry<WindowsDeleteStringFn>(m, "WindowsDeleteString");
        c.buffer = combase_entry<WindowsGetStringRawBufferFn>(m, "WindowsGetStringRawBuffer");
        c.stream_over = combase_entry<CreateStreamOverRandomAccessStreamFn>(LoadLibraryW(L"shcore.dll"),
                                                                            "CreateStreamOverRandomAccessStream");
        return c;
    }();
    return c;
}

winrt::Runtime combase_runtime(const CombaseEntries& c) {
    winrt::Runtime rt;
    rt.get_activation_factory = [&c](std::u16string_view name, const winrt::Guid& iid, void** out) -> winrt::Hr {
        HSTRING_ h = nullptr;
        if (::HRESULT hr = c.create(reinterpret_cast<PCWSTR>(name.data()), UINT32(name.size()), &h); FAILED(hr))
            return hr;
        const ::HRESULT hr = c.get_factory(h, *reinterpret_cast<const IID*>(&iid), out);
        c.destroy(h);
        return hr;
    };
    rt.string_buffer = [&c](winrt::Hstring h) {
        UINT32 n = 0;
        PCWSTR p = c.buffer(h, &n);
        return p ? std::u16string_view(reinterpret_cast<const char16_t*>(p), n) : std::u16string_view();
    };
    rt.delete_string = [&c](winrt::Hstring h) { c.destroy(h); };
    rt.read_stream = [&c](winrt::IUnknownAbi* source, std::uint64_t size, std::vector<std::uint8_t>& out) -> winrt::Hr {
        if (!c.stream_over) return static_cast<winrt::Hr>(E_NOTIMPL);
        IStream* stream = nullptr;
        if (::HRESULT hr =
                c.stream_over(reinterpret_cast<IUnknown*>(source), IID_IStream, reinterpret_cast<void**>(&stream));
            FAILED(hr))
            return hr;
        out.resize(static_cast<std::size_t>(size));
        std::size_t have = 0;
        ::HRESULT hr = S_OK;
        while (have < out.size()) {
            ULONG got = 0;
            const ULONG want = static_cast<ULONG>(std::min<std::size_t>(out.size() - have, 1u << 20));
            hr = stream->Read(out.data() + have, want, &got);
            if (FAILED(hr) || got == 0) break;
            have += got;
        }
        stream->Release();
        if (FAILED(hr)) return hr;
        out.resize(have);
        return S_OK;
    };
    rt.error_text = [](winrt::Hr hr) { return hresult_text(hr); };
    return rt;
}

}  // namespace

ComResult<std::shared_ptr<IMediaSessionManager>> request_media_session_manager() {
    const CombaseEntries& c = combase_entries();
    if (!c.get_factory || !c.create || !c.destroy || !c.buffer)
        return std::unexpected(ComError{static_cast<HRESULT>(0x80040154), "the Windows Runtime is not available"});
    return winrt::request_media_session_manager(combase_runtime(c));
}

}  // namespace kelvane::platform
