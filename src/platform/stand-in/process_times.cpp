// Creation times of processes on the stand-in, and the processes tests add.
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "platform/process_times.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/stand-in/net_control.hpp"

namespace kelvane::platform {

namespace {

// Answers when a process was created, as a FILETIME count (100-nanosecond units since 1601).
// Processes put in through add_foreign_process live in the model and are looked up first. Other
// pids are read from /proc, where the start is given in clock ticks after boot, so the boot time
// has to be added.
constexpr std::uint64_t kUnixEpochAsFileTime = 116444736000000000ull;

std::optional<std::uint64_t> boot_time_secs() {
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
        if (key == "btime") {
            std::uint64_t v = 0;
            if (in >> v) return v;
            return std::nullopt;
        }
        // Drops the rest of the line, so that the next word read is a key again.
        in.ignore(1 << 20, '\n');
    }
    return std::nullopt;
}

}  // namespace

std::optional<std::uint64_t> process_creation_time(DWORD pid) {
    {
        standin::detail::Tx tx;
        auto it = tx.md.procs.find(pid);
        if (it != tx.md.procs.end()) {
            // A hit in the model settles the answer: a protected process or a zero time gives
            // nullopt without trying /proc.
            if (it->second.protected_process || it->second.created == 0) return std::nullopt;
            return it->second.created;
        }
    }
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return std::nullopt;
    // The command name in parentheses may hold blanks: count fields after its closing one.
    const auto close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream rest(line.substr(close + 1));
    std::string field;
    std::uint64_t start_ticks = 0;
    // The first word after the parenthesis is field 3; the start time is field 22.
    for (int n = 3; n <= 22; ++n) {
        if (!(rest >> field)) return std::nullopt;
        if (n == 22) start_ticks = std::stoull(field);
    }
    static const std::optional<std::uint64_t> boot = boot_time_secs();
    static const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!boot || ticks <= 0) return std::nullopt;
    // At 100 ticks a second a tick is 100000 units, so 250 ticks add 25000000, or 2.5 seconds.
    const std::uint64_t units = *boot * 10000000ull + start_ticks * (10000000ull / static_cast<std::uint64_t>(ticks));
    return kUnixEpochAsFileTime + units;
}

namespace standin {

void add_foreign_process(DWORD pid, std::string exe, std::uint64_t created, bool protected_process) {
    detail::Tx tx;
    tx.md.procs[pid] = detail::ForeignProc{std::move(exe), protected_process, created};
}

void remove_foreign_process(DWORD pid) {
    detail::Tx tx;
    tx.md.procs.erase(pid);
}

}  // namespace standin

}  // namespace kelvane::platform
