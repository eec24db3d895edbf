// Message texts, system folders, COM and DPI awareness over kernel32, ole32 and user32.
#include "platform/win32/common.hpp"

#include <objbase.h>
#include <shellscalingapi.h>

#include <vector>

namespace kelvane::platform {

using namespace win32;

namespace {

std::optional<std::string> system_message(::DWORD code) {
    wchar_t* buf = nullptr;
    const ::DWORD n =
        ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                         nullptr, code, 0, reinterpret_cast<LPWSTR>(&buf), 0, nullptr);
    std::optional<std::string> text;
    if (n && buf) text = narrow(buf, n);
    if (buf) ::LocalFree(buf);
    if (!text) return std::nullopt;
    while (!text->empty() && (text->back() == '\n' || text->back() == '\r' || text->back() == ' ')) text->pop_back();
    return text;
}

// A folder from a call that takes a buffer and answers the length it needs when too small.
template <class Call>
std::optional<std::string> folder(Call call) {
    std::vector<wchar_t> buf(MAX_PATH);
    for (int tries = 0; tries < 4; ++tries) {
        const ::UINT n = call(buf.data(), static_cast<::UINT>(buf.size()));
        if (n == 0) return std::nullopt;
        if (n < buf.size()) return narrow(buf.data(), n);
        buf.resize(n + 1);
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::string> FormatMessageW(DWORD code) {
    if (auto text = system_message(code)) return text;
    // The message table holds Win32 codes; a result code of that facility reads as its code.
    if ((code & 0xFFFF0000u) == 0x80070000u) return system_message(code & 0xFFFFu);
    return std::nullopt;
}

HRESULT CoInitializeEx(DWORD flags) {
    return static_cast<HRESULT>(::CoInitializeEx(nullptr, static_cast<::DWORD>(flags)));
}

std::optional<std::string> GetSystemDirectoryW() {
    return folder([](wchar_t* b, ::UINT n) { return ::GetSystemDirectoryW(b, n); });
}

std::optional<std::string> GetWindowsDirectoryW() {
    return folder([](wchar_t* b, ::UINT n) { return ::GetWindowsDirectoryW(b, n); });
}

bool enable_per_monitor_dpi_awareness() {
    // Looked up at run time: per-monitor v2 exists from Windows 10 1703, the shcore call
    // from Windows 8.1.
    if (::HMODULE user32 = ::GetModuleHandleW(L"user32.dll")) {
        using SetContext = ::BOOL(WINAPI*)(::DPI_AWARENESS_CONTEXT);
        if (auto set = reinterpret_cast<SetContext>(
                reinterpret_cast<void*>(::GetProcAddress(user32, "SetProcessDpiAwarenessContext")))) {
            if (set(DPI_AWARENESS_CONTEXT_PER_MONITOR_AWARE_V2)) return true;
            // Set before, by the manifest or an earlier call.
            if (::GetLastError() == ERROR_ACCESS_DENIED) return true;
        }
    }
    if (::HMODULE shcore = ::LoadLibraryW(L"shcore.dll")) {
        using SetAwareness = ::HRESULT(WINAPI*)(::PROCESS_DPI_AWARENESS);
        if (auto set = reinterpret_cast<SetAwareness>(
                reinterpret_cast<void*>(::GetProcAddress(shcore, "SetProcessDpiAwareness")))) {
            const ::HRESULT hr = set(::PROCESS_PER_MONITOR_DPI_AWARE);
            // shcore stays loaded: the process keeps using it for monitor DPI.
            return SUCCEEDED(hr) || hr == E_ACCESSDENIED;
        }
        ::FreeLibrary(shcore);
    }
    return false;
}

}  // namespace kelvane::platform
