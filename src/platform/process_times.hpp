#pragma once
// When a process was created (OpenProcess with PROCESS_QUERY_LIMITED_INFORMATION, then
// GetProcessTimes). Together with the process id it tells one run of a program from a
// later process that the system gave the same id.
//
// Stand-in: the processes the control interface adds answer their own creation time (none
// when added as protected); any other pid is a real Linux process, whose start time is
// field 22 of /proc/<pid>/stat (clock ticks after boot) plus the boot time of /proc/stat.
#include <cstdint>
#include <optional>

#include "platform/types.hpp"

namespace kelvane::platform {

// The creation time as a FILETIME count (100 ns units since 1601-01-01 UTC), or nothing
// when the process cannot be opened or its times cannot be read.
std::optional<std::uint64_t> process_creation_time(DWORD pid);

}  // namespace kelvane::platform
