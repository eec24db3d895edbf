#pragma once
// Times and counters of one process: when it was created and the processor time it has
// used (OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION, then GetProcessTimes), and its
// working set. Together with the process id the creation time tells one run of a program
// from a later process that the system gave the same id. Every call keeps no state and may
// run on any thread.
//
// Stand-in: the processes the control interface adds answer their own creation time and
// no processor time (nothing when added as protected or without a creation time); then the
// process times of the fixture machine.json (stand-in/machine_control.hpp); any other pid
// is a real Linux process, read from /proc/<pid>/stat: its start time (clock ticks after
// boot) on the boot time, user and system time, and for the counters the resident pages.
#include <cstdint>
#include <optional>

#include "platform/types.hpp"

namespace kelvane::platform {

// FILETIME values as 100-nanosecond counts (creation: since 1601-01-01 UTC; the others:
// durations).
struct PROCESS_TIMES {
    std::uint64_t creation = 0;
    std::uint64_t kernel = 0;
    std::uint64_t user = 0;
};
// OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) + GetProcessTimes + CloseHandle; nothing
// when the process cannot be opened or its times cannot be read.
std::optional<PROCESS_TIMES> GetProcessTimes(DWORD pid);

// The creation time alone, for callers that key on it.
inline std::optional<std::uint64_t> process_creation_time(DWORD pid) {
    auto times = GetProcessTimes(pid);
    if (!times) return std::nullopt;
    return times->creation;
}

struct PROCESS_COUNTERS {
    PROCESS_TIMES times;
    std::uint64_t working_set = 0;  // bytes
};
// One open of the process for both its times and its working set (GetProcessTimes and
// GetProcessMemoryInfo); nothing when it cannot be opened or its times cannot be read.
// Stand-in: the real process only (the process table lists real processes), and the stat
// line the calling thread's last process snapshot read, when it read this pid's.
std::optional<PROCESS_COUNTERS> read_process_counters(DWORD pid);

}  // namespace kelvane::platform
