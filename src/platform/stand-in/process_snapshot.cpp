// The process list of the stand-in: the machine's real processes, then the processes of
// other programs that the control interface made up.
#include "platform/process_snapshot.hpp"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <set>

#include "base/windows_path.hpp"
#include "platform/detail/utf.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

namespace {

// The executable's file name, else the kernel's name of the process (kernel threads have
// no executable).
std::optional<std::string> exe_of(const std::string& pid) {
    char buf[4096];
    const std::string link = "/proc/" + pid + "/exe";
    const ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n > 0) {
        std::string_view path(buf, static_cast<std::size_t>(n));
        if (path.ends_with(" (deleted)")) path.remove_suffix(10);
        return std::string(base::path_file_name(path));
    }
    std::ifstream in("/proc/" + pid + "/comm");
    std::string comm;
    if (!std::getline(in, comm)) return std::nullopt;  // ended meanwhile
    return comm;
}

}  // namespace

std::optional<std::vector<ProcessEntry32>> process_snapshot() {
    DIR* dir = ::opendir("/proc");
    if (!dir) return std::nullopt;
    std::vector<ProcessEntry32> out;
    std::set<DWORD> seen;
    while (const dirent* e = ::readdir(dir)) {
        const std::string name = e->d_name;
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        auto exe = exe_of(name);
        if (!exe) continue;
        const auto pid = static_cast<DWORD>(std::stoul(name));
        seen.insert(pid);
        out.push_back({pid, detail::truncate_utf16(*exe, 260)});
    }
    ::closedir(dir);
    standin::detail::Tx tx;
    for (const auto& [pid, proc] : tx.md.procs)
        if (!seen.contains(pid))
            out.push_back({pid, detail::truncate_utf16(std::string(base::path_file_name(proc.exe)), 260)});
    return out;
}

}  // namespace kelvane::platform
