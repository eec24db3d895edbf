// Creation times of processes (GetProcessTimes).
#include "platform/process_times.hpp"
#include "platform/win32/common.hpp"

namespace kelvane::platform {

std::optional<std::uint64_t> process_creation_time(DWORD pid) {
    ::HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::nullopt;
    ::FILETIME created{}, exited{}, kernel{}, user{};
    const bool ok = ::GetProcessTimes(h, &created, &exited, &kernel, &user) != FALSE;
    ::CloseHandle(h);
    if (!ok) return std::nullopt;
    return (static_cast<std::uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

}  // namespace kelvane::platform
