#pragma once
// The list of running processes: CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0) walked
// with Process32FirstW / Process32NextW.
//
// Stand-in: the real processes of /proc (the file name of each one's executable, else its
// kernel name), then the processes of other programs that the control interface added
// (their image path's file name) under pids /proc does not list.
#include <optional>
#include <string>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::platform {

struct ProcessEntry32 {
    DWORD th32ProcessID = 0;
    std::string szExeFile;  // the executable's file name, up to its first NUL (at most 259 UTF-16 units)
};

// Every entry of one snapshot, in the order the walk met them; nothing when the snapshot
// cannot be taken.
std::optional<std::vector<ProcessEntry32>> process_snapshot();

}  // namespace kelvane::platform
