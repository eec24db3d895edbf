// ShellExecuteW and ShellExecuteExW over shell32, and the handle of a started process.
#include "platform/win32/common.hpp"

#include <objbase.h>
#include <shellapi.h>

namespace kelvane::platform {

using namespace win32;

std::intptr_t ShellExecuteW(HWND hwnd, std::string_view verb, std::string_view file, std::string_view parameters,
                            std::string_view directory, int show_cmd) {
    const std::wstring v = wide(verb), f = wide(file), p = wide(parameters), d = wide(directory);
    auto r =
        ::ShellExecuteW(to_win(hwnd), verb.empty() ? nullptr : v.c_str(), f.c_str(),
                        parameters.empty() ? nullptr : p.c_str(), directory.empty() ? nullptr : d.c_str(), show_cmd);
    return reinterpret_cast<std::intptr_t>(r);
}

bool ShellExecuteExW(const SHELLEXECUTEINFOW& info, HPROCESS* process, DWORD* error) {
    if (process) *process = HPROCESS{};
    const std::wstring verb = wide(info.lpVerb), file = wide(info.lpFile), params = wide(info.lpParameters),
                       dir = wide(info.lpDirectory);
    ::SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof(sei);
    sei.fMask = info.fMask;
    sei.hwnd = to_win(info.hwnd);
    sei.lpVerb = verb.empty() ? nullptr : verb.c_str();
    sei.lpFile = file.empty() ? nullptr : file.c_str();
    sei.lpParameters = params.c_str();  // an empty text stays an empty string
    sei.lpDirectory = dir.empty() ? nullptr : dir.c_str();
    sei.nShow = info.nShow;
    sei.lpIDList = info.lpIDList ? info.lpIDList->get() : nullptr;
    // The shell may hand the verb to an extension, which needs COM on this thread; a pool
    // thread may have none yet (or another apartment, which serves as well).
    const HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    const BOOL ok = ::ShellExecuteExW(&sei);
    const ::DWORD last = ::GetLastError();
    if (SUCCEEDED(com)) ::CoUninitialize();
    if (!ok) {
        if (error) *error = last;
        return false;
    }
    if (process && sei.hProcess && sei.hProcess != INVALID_HANDLE_VALUE)
        *process = HPROCESS{reinterpret_cast<std::uintptr_t>(sei.hProcess)};
    return true;
}

DWORD WaitForSingleObject(HPROCESS process, DWORD timeout_ms) {
    return ::WaitForSingleObject(reinterpret_cast<HANDLE>(process.value), timeout_ms);
}

bool GetExitCodeProcess(HPROCESS process, DWORD* exit_code) {
    ::DWORD code = 0;
    if (!::GetExitCodeProcess(reinterpret_cast<HANDLE>(process.value), &code)) return false;
    *exit_code = code;
    return true;
}

bool CloseHandle(HPROCESS process) { return ::CloseHandle(reinterpret_cast<HANDLE>(process.value)) != FALSE; }

}  // namespace kelvane::platform
