// The process list over a Toolhelp snapshot.
#include "platform/process_snapshot.hpp"

#include "platform/win32/common.hpp"

#include <tlhelp32.h>

#include <cwchar>

namespace kelvane::platform {

using namespace win32;

std::optional<std::vector<ProcessEntry32>> process_snapshot() {
    const ::HANDLE snap = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snap == INVALID_HANDLE_VALUE) return std::nullopt;
    std::vector<ProcessEntry32> out;
    ::PROCESSENTRY32W entry{};
    entry.dwSize = sizeof entry;
    for (BOOL ok = ::Process32FirstW(snap, &entry); ok; ok = ::Process32NextW(snap, &entry)) {
        const std::size_t n = ::wcsnlen(entry.szExeFile, MAX_PATH);
        out.push_back({static_cast<DWORD>(entry.th32ProcessID), narrow(entry.szExeFile, n)});
        entry.dwSize = sizeof entry;
    }
    ::CloseHandle(snap);
    return out;
}

}  // namespace kelvane::platform
