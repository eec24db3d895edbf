// Machine readings and process times on the stand-in: the real Linux machine, the
// processes the control interface adds, and the fixture of adapters, services and process
// times that machine_control.hpp describes.
#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "platform/detail/utf.hpp"
#include "platform/machine.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/kept_files.hpp"
#include "platform/stand-in/machine_control.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr std::uint64_t kEpochDiff = 116444736000000000ull;

// Reads a small file in one read(2); /proc and /sys files are read this way for speed.
bool read_small(const char* path, char* buf, std::size_t cap, std::size_t& len) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    const ssize_t n = ::read(fd, buf, cap - 1);
    ::close(fd);
    if (n < 0) return false;
    len = static_cast<std::size_t>(n);
    buf[len] = '\0';
    return true;
}

std::uint64_t clock_100ns(clockid_t id) {
    timespec ts{};
    ::clock_gettime(id, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 10000000ull + static_cast<std::uint64_t>(ts.tv_nsec) / 100;
}

std::uint64_t ticks_per_second() {
    static const std::uint64_t hz = [] {
        const long v = ::sysconf(_SC_CLK_TCK);
        return v > 0 ? static_cast<std::uint64_t>(v) : 100ull;
    }();
    return hz;
}

// The fixture, or null when there is none (or it cannot be read).
json fixture() {
    // The file is read and parsed on each call, so a fixture set or cleared between two calls
    // takes effect at the next one.
    auto text = base::read_file(fs::path(standin::sim_root()) / "machine.json");
    if (!text) return nullptr;
    // With exceptions off, bad JSON gives a discarded value, which is no object and so ends as
    // null below.
    json j = json::parse(*text, nullptr, false);
    return j.is_object() ? j : json(nullptr);
}

std::uint64_t u64_of(const json& o, const char* key, std::uint64_t fallback = 0) {
    auto it = o.find(key);
    // A negative number, a fraction or a string counts as missing and gives the fallback.
    return it != o.end() && it->is_number_unsigned() ? it->get<std::uint64_t>() : fallback;
}
bool bool_of(const json& o, const char* key, bool fallback) {
    auto it = o.find(key);
    return it != o.end() && it->is_boolean() ? it->get<bool>() : fallback;
}

// ---- adapters ----

std::optional<UNICAST_ADDRESS> parse_address(const std::string& text, ULONG family) {
    UNICAST_ADDRESS a;
    a.family = family;
    if (::inet_pton(family == AF_INET_FAMILY ? AF_INET : AF_INET6, text.c_str(), a.bytes.data()) != 1)
        return std::nullopt;
    return a;
}

std::vector<IP_ADAPTER_ADDRESSES> fixture_adapters(const json& list) {
    std::vector<IP_ADAPTER_ADDRESSES> out;
    for (const auto& a : list) {
        if (!a.is_object()) continue;
        IP_ADAPTER_ADDRESSES ad;
        ad.Luid = u64_of(a, "luid");
        // name_utf16 wins over name: its raw code units can spell names that UTF-8 text cannot,
        // such as one with an unpaired surrogate.
        if (auto it = a.find("name_utf16"); it != a.end() && it->is_array()) {
            for (const auto& u : *it)
                if (u.is_number_unsigned()) ad.FriendlyName.push_back(static_cast<char16_t>(u.get<std::uint32_t>()));
        } else if (auto n = a.find("name"); n != a.end() && n->is_string()) {
            ad.FriendlyName = detail::utf8_to_utf16(n->get<std::string>());
        }
        ad.OperStatus = bool_of(a, "up", false) ? IfOperStatusUp : IfOperStatusDown;
        // IPv6 addresses come before IPv4 ones whatever the order of the keys in the fixture; text
        // that does not parse is skipped.
        for (auto [key, fam] : {std::pair{"ipv6", AF_INET6_FAMILY}, std::pair{"ipv4", AF_INET_FAMILY}}) {
            auto it = a.find(key);
            if (it == a.end() || !it->is_array()) continue;
            for (const auto& t : *it)
                if (t.is_string())
                    if (auto addr = parse_address(t.get<std::string>(), fam)) ad.unicast.push_back(*addr);
        }
        out.push_back(std::move(ad));
    }
    return out;
}

// Joins two sources by interface name: the rows give the adapters and their order, getifaddrs
// gives the addresses. An adapter without addresses stays in the list.
std::vector<IP_ADAPTER_ADDRESSES> real_adapters() {
    std::vector<IP_ADAPTER_ADDRESSES> out;
    std::map<std::string, std::size_t> index;
    for (const auto& row : standin::sys_net_interfaces().rows()) {
        IP_ADAPTER_ADDRESSES ad;
        ad.Luid = row.InterfaceLuid;
        ad.FriendlyName = detail::utf8_to_utf16(row.Alias);
        ad.OperStatus = row.OperStatus;
        index[row.Alias] = out.size();
        out.push_back(std::move(ad));
    }
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) == 0) {
        for (ifaddrs* i = list; i; i = i->ifa_next) {
            if (!i->ifa_addr || !i->ifa_name) continue;
            auto it = index.find(i->ifa_name);
            // The name may be missing from the index, for example when the interface appeared
            // after the rows were read.
            if (it == index.end()) continue;
            UNICAST_ADDRESS a;
            if (i->ifa_addr->sa_family == AF_INET) {
                a.family = AF_INET_FAMILY;
                std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in*>(i->ifa_addr)->sin_addr, 4);
            } else if (i->ifa_addr->sa_family == AF_INET6) {
                a.family = AF_INET6_FAMILY;
                std::memcpy(a.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(i->ifa_addr)->sin6_addr, 16);
            } else {
                // Other families, such as the packet entries that carry the hardware address, have
                // no place in a unicast list.
                continue;
            }
            out[it->second].unicast.push_back(a);
        }
        ::freeifaddrs(list);
    }
    return out;
}

// What the Win32 list would take: a record per adapter, its name and its addresses.
ULONG list_bytes(const std::vector<IP_ADAPTER_ADDRESSES>& list) {
    // An adapter named eth0 with two addresses counts 448 + 5 * 2 + 128 = 586 bytes; the 5
    // includes the terminating zero.
    ULONG bytes = 0;
    for (const auto& a : list)
        bytes += 448 + static_cast<ULONG>(a.FriendlyName.size() + 1) * 2 + 64 * static_cast<ULONG>(a.unicast.size());
    return bytes;
}

// The counters of one /proc/<pid>/stat line.
std::optional<PROCESS_COUNTERS> parse_stat(const char* buf, std::size_t len) {
    const std::string_view line(buf, len);
    const auto close = line.rfind(')');  // the command name may hold one itself
    // The state field starts two bytes past the parenthesis; a line cut before it has no counters.
    if (close == std::string_view::npos || close + 2 >= len) return std::nullopt;
    const char* p = buf + close + 2;  // the state field
    const char* end = buf + len;
    // Fields after the command name, counting the state as 3: utime 14, stime 15,
    // starttime 22, rss 24.
    std::uint64_t utime = 0, stime = 0, start = 0, rss = 0;
    int field = 3;
    while (p < end && field <= 24) {
        const char* q = p;
        while (q < end && *q != ' ') ++q;
        // A field that is no unsigned number, such as the state letter, leaves v at 0 and is still
        // counted.
        std::uint64_t v = 0;
        std::from_chars(p, q, v);
        if (field == 14) utime = v;
        if (field == 15) stime = v;
        if (field == 22) start = v;
        if (field == 24) rss = v;
        ++field;
        p = q + 1;
    }
    // The loop leaves field at 25 once field 24 has been read; a smaller value means the line
    // ended early.
    if (field <= 24) return std::nullopt;
    static const std::uint64_t page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
    // At 100 ticks per second one tick is 100000 units, so a start of 500 ticks is 50000000 units,
    // or 5 s, after boot.
    const std::uint64_t scale = 10000000ull / ticks_per_second();
    // Boot as a file time (the wall clock less the time since boot), taken once so that a
    // process's creation time reads the same on every call.
    static const std::uint64_t boot = clock_100ns(CLOCK_REALTIME) + kEpochDiff - clock_100ns(CLOCK_BOOTTIME);
    PROCESS_COUNTERS c;
    c.times.creation = boot + start * scale;
    c.times.kernel = stime * scale;
    c.times.user = utime * scale;
    c.working_set = rss * page;
    return c;
}

std::optional<PROCESS_COUNTERS> read_stat(DWORD pid) {
    char path[64];
    char buf[1024];
    std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
    std::size_t len = 0;
    if (!read_small(path, buf, sizeof buf, len)) return std::nullopt;
    return parse_stat(buf, len);
}

// What the calling thread's last snapshot read of each process, for the counters call that
// follows it (each entry is used once).
std::unordered_map<DWORD, PROCESS_COUNTERS>& snapshot_counters() {
    thread_local std::unordered_map<DWORD, PROCESS_COUNTERS> taken;
    return taken;
}

// How many SnapshotReuse scopes live on this thread.
thread_local int snapshot_reuse_depth = 0;

// The stat files of the processes the calling thread's snapshots list, kept open while a
// SnapshotReuse lives on the thread: reading an open one again costs a third of opening it
// anew, which decides how long a pass over a thousand processes takes. At most half the
// process's file limit is spent on them.
class StatFiles {
public:
    ~StatFiles() { close_all(); }
    void close_all() {
        for (auto& [pid, fd] : fds_) ::close(fd);
        fds_.clear();
    }
    // Tries the kept descriptor first and falls through to opening the path when there is none or
    // the kept one fails. A process that has ended thus gives false, while a pid in use again
    // gives the new process's line.
    bool read(DWORD pid, char* buf, std::size_t cap, std::size_t& len) {
        if (auto it = fds_.find(pid); it != fds_.end()) {
            const ssize_t n = ::pread(it->second, buf, cap - 1, 0);
            if (n > 0) {
                len = static_cast<std::size_t>(n);
                buf[len] = '\0';
                return true;
            }
            // The process ended (its pid may be another process's now).
            ::close(it->second);
            fds_.erase(it);
        }
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%u/stat", pid);
        const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
        if (fd < 0) return false;
        const ssize_t n = ::read(fd, buf, cap - 1);
        if (n <= 0) {
            ::close(fd);
            return false;
        }
        len = static_cast<std::size_t>(n);
        buf[len] = '\0';
        // Outside a reuse scope, or once the budget is full, the descriptor is closed and the next
        // read of this pid opens the file again.
        if (snapshot_reuse_depth > 0 && fds_.size() < budget())
            fds_.emplace(pid, fd);
        else
            ::close(fd);
        return true;
    }
    // Closes the files of processes the last listing no longer had.
    template <class Seen>
    void keep_only(const Seen& seen) {
        for (auto it = fds_.begin(); it != fds_.end();) {
            if (seen.contains(it->first)) {
                ++it;
            } else {
                ::close(it->second);
                it = fds_.erase(it);
            }
        }
    }

private:
    static std::size_t budget() {
        static const std::size_t b = [] {
            rlimit rl{};
            // A limit of 1024 files gives 512; with no limit, or none that can be read, 1024 is
            // used.
            if (::getrlimit(RLIMIT_NOFILE, &rl) != 0 || rl.rlim_cur == RLIM_INFINITY) return std::size_t(1024);
            return static_cast<std::size_t>(rl.rlim_cur / 2);
        }();
        return b;
    }
    std::unordered_map<DWORD, int> fds_;
};

StatFiles& stat_files() {
    thread_local StatFiles files;
    return files;
}

}  // namespace

SnapshotReuse::SnapshotReuse() { ++snapshot_reuse_depth; }

// Scopes may nest, and only the outermost one closes the files. The depth is thread-local, so a
// scope must end on the thread that began it.
SnapshotReuse::~SnapshotReuse() {
    if (--snapshot_reuse_depth == 0) stat_files().close_all();
}

std::optional<SYSTEM_TIMES> GetSystemTimes() {
    char buf[1024];
    std::size_t len = 0;
    {
        // KeptFile has no lock, and two callers could otherwise close or reopen the descriptor
        // under each other. The text lands in the caller's own buffer, so parsing needs no lock.
        static std::mutex mutex;
        static standin::KeptFile file("/proc/stat");
        std::lock_guard lock(mutex);
        if (!file.read(buf, sizeof buf, len)) return std::nullopt;
    }
    // The space matters: it picks the line with the sum over the processors, not cpu0. That line
    // comes first, so the small buffer is enough.
    if (std::strncmp(buf, "cpu ", 4) != 0) return std::nullopt;
    // user nice system idle iowait irq softirq steal, in clock ticks
    std::uint64_t v[8] = {};
    const char* p = buf + 4;
    const char* end = buf + len;
    // All eight numbers must be there; from_chars skips no spaces, hence the inner loop.
    for (auto& x : v) {
        while (p < end && *p == ' ') ++p;
        auto [q, ec] = std::from_chars(p, end, x);
        if (ec != std::errc{}) return std::nullopt;
        p = q;
    }
    const std::uint64_t scale = 10000000ull / ticks_per_second();
    SYSTEM_TIMES t;
    t.idle = (v[3] + v[4]) * scale;
    // Kernel time includes idle time, as in Win32, so busy time is kernel + user - idle. At 100
    // ticks per second, system 100 and idle 600 with the rest 0 give idle 60000000 and kernel
    // 70000000.
    t.kernel = (v[2] + v[5] + v[6] + v[7]) * scale + t.idle;
    t.user = (v[0] + v[1]) * scale;
    return t;
}

std::optional<MEMORYSTATUSEX> GlobalMemoryStatusEx() {
    char buf[4096];
    std::size_t len = 0;
    {
        static std::mutex mutex;
        static standin::KeptFile file("/proc/meminfo");
        std::lock_guard lock(mutex);
        if (!file.read(buf, sizeof buf, len)) return std::nullopt;
    }
    // Finds the key, skips the padding and turns kB into bytes: "MemTotal:  2048 kB" gives
    // 2097152.
    auto field = [&](std::string_view key) -> std::optional<std::uint64_t> {
        const std::string_view text(buf, len);
        auto pos = text.find(key);
        if (pos == std::string_view::npos) return std::nullopt;
        pos += key.size();
        while (pos < text.size() && text[pos] == ' ') ++pos;
        std::uint64_t kb = 0;
        auto [q, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), kb);
        if (ec != std::errc{}) return std::nullopt;
        return kb * 1024;
    };
    auto total = field("MemTotal:");
    auto avail = field("MemAvailable:");
    if (!total || !avail) return std::nullopt;
    return MEMORYSTATUSEX{*total, *avail};
}

std::optional<DISK_SPACE> GetDiskFreeSpaceExW(std::string_view root) {
    std::string path(root);
    // A drive path, such as C: or D:, stands for the root file system; other text is used as a
    // path as it is.
    if (path.size() >= 2 && path[1] == ':') path = "/";
    struct statvfs st {};
    if (::statvfs(path.c_str(), &st) != 0) return std::nullopt;
    // Block counts are in units of f_frsize, not f_bsize.
    return DISK_SPACE{static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize,
                      static_cast<std::uint64_t>(st.f_bfree) * st.f_frsize};
}

// One millisecond is 10000 units. CLOCK_BOOTTIME also counts time spent suspended.
std::uint64_t GetTickCount64() { return clock_100ns(CLOCK_BOOTTIME) / 10000; }

std::uint64_t GetSystemTimePreciseAsFileTime() { return clock_100ns(CLOCK_REALTIME) + kEpochDiff; }

SYSTEM_INFO GetSystemInfo() {
    const long n = ::sysconf(_SC_NPROCESSORS_ONLN);
    return SYSTEM_INFO{n > 0 ? static_cast<DWORD>(n) : 0};
}

std::optional<std::vector<MIB_IF_ROW2>> GetIfTable2() { return standin::sys_net_interfaces().rows(); }

// A fixture with an adapters array replaces the real interfaces altogether: a luid it does not
// list gives nullopt even if the machine has it.
std::optional<MIB_IF_ROW2> GetIfEntry2(std::uint64_t luid) {
    const json fx = fixture();
    if (fx.is_object())
        if (auto it = fx.find("adapters"); it != fx.end() && it->is_array()) {
            for (const auto& a : *it) {
                if (!a.is_object() || u64_of(a, "luid") != luid) continue;
                if (!bool_of(a, "row", true)) return std::nullopt;
                MIB_IF_ROW2 row;
                row.InterfaceLuid = luid;
                row.InOctets = u64_of(a, "rx");
                row.OutOctets = u64_of(a, "tx");
                row.OperStatus = bool_of(a, "up", false) ? IfOperStatusUp : IfOperStatusDown;
                return row;
            }
            return std::nullopt;
        }
    for (auto& row : standin::sys_net_interfaces().rows())
        if (row.InterfaceLuid == luid) return std::move(row);
    return std::nullopt;
}

ADAPTER_LIST GetAdaptersAddresses(ULONG family, ULONG flags, ULONG buffer_bytes) {
    const json fx = fixture();
    std::vector<IP_ADAPTER_ADDRESSES> list;
    // An empty adapters array is still a fixture and leads to ERROR_NO_DATA, not to the real
    // adapters.
    if (auto it = fx.is_object() ? fx.find("adapters") : fx.end(); fx.is_object() && it != fx.end() && it->is_array())
        list = fixture_adapters(*it);
    else
        list = real_adapters();
    // Filtering strips addresses but keeps the adapters, and comes before the size check so that
    // removed addresses do not count.
    for (auto& a : list) {
        if (flags & GAA_FLAG_SKIP_UNICAST) a.unicast.clear();
        if (family != AF_UNSPEC_FAMILY)
            std::erase_if(a.unicast, [&](const UNICAST_ADDRESS& u) { return u.family != family; });
    }
    ADAPTER_LIST out;
    if (list.empty()) {
        out.result = ERROR_NO_DATA;
        return out;
    }
    // Too small a buffer gets no adapters, just the size to ask with next time.
    if (const ULONG need = list_bytes(list); need > buffer_bytes) {
        out.result = ERROR_BUFFER_OVERFLOW;
        out.size_needed = need;
        return out;
    }
    out.adapters = std::move(list);
    return out;
}

// Lists the processes from /proc and stores each one's counters for read_process_counters on the
// same thread. A new snapshot discards entries the last one left.
std::optional<std::vector<PROCESSENTRY32W>> CreateToolhelp32Snapshot() {
    DIR* d = ::opendir("/proc");
    if (!d) return std::nullopt;
    std::vector<PROCESSENTRY32W> out;
    auto& taken = snapshot_counters();
    taken.clear();
    char buf[1024];
    while (dirent* e = ::readdir(d)) {
        DWORD pid = 0;
        const char* name = e->d_name;
        auto [p, ec] = std::from_chars(name, name + std::strlen(name), pid);
        // Only names that are digits to the end are processes; self or meminfo fail here.
        if (ec != std::errc{} || *p != '\0') continue;
        std::size_t len = 0;
        if (!stat_files().read(pid, buf, sizeof buf, len)) continue;  // ended meanwhile
        // The name runs from the first opening to the last closing parenthesis, so "7 (a) b) S"
        // gives "a) b".
        const char* open = std::strchr(buf, '(');
        const char* close = std::strrchr(buf, ')');
        if (!open || !close || close < open) continue;
        const std::string_view comm(open + 1, static_cast<std::size_t>(close - open - 1));
        // Command names are nearly always ASCII; only others need the repair of bad UTF-8.
        const bool ascii =
            std::all_of(comm.begin(), comm.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
        out.push_back(
            PROCESSENTRY32W{pid, ascii ? std::string(comm) : detail::utf16_to_utf8(detail::utf8_to_utf16(comm))});
        if (auto c = parse_stat(buf, len)) taken.insert_or_assign(pid, *c);
    }
    ::closedir(d);
    // taken now holds the pids whose line was parsed in this listing; kept files of other pids are
    // closed.
    stat_files().keep_only(taken);
    return out;
}

std::optional<PROCESS_COUNTERS> read_process_counters(DWORD pid) {
    // The snapshot just read this process's stat line: use it rather than read it again.
    auto& taken = snapshot_counters();
    if (auto it = taken.find(pid); it != taken.end()) {
        const PROCESS_COUNTERS c = it->second;
        // Taking the entry out makes a second call without a new snapshot read /proc, so it does
        // not see the old counters again.
        taken.erase(it);
        return c;
    }
    return read_stat(pid);
}

// Asks three sources in turn, and the first that knows the pid decides, even when its answer is
// nullopt: the added processes, the fixture, then /proc.
std::optional<PROCESS_TIMES> GetProcessTimes(DWORD pid) {
    {
        standin::detail::Tx tx;
        if (auto it = tx.md.procs.find(pid); it != tx.md.procs.end()) {
            // A protected process, or one with no creation time, gives nullopt rather than falling
            // through to a real process with the same pid.
            if (it->second.protected_process || it->second.created == 0) return std::nullopt;
            return PROCESS_TIMES{it->second.created, 0, 0};
        }
    }
    const json fx = fixture();
    if (fx.is_object())
        if (auto it = fx.find("processes"); it != fx.end() && it->is_array())
            for (const auto& p : *it) {
                if (!p.is_object() || u64_of(p, "pid") != pid) continue;
                if (!bool_of(p, "open", true)) return std::nullopt;
                PROCESS_TIMES t;
                // created is used as a file time as it stands. Without it the start is counted
                // back from now, so a started_secs_ago of 60 gives now less 600000000 units, and a
                // later call gives a later time.
                if (p.contains("created"))
                    t.creation = u64_of(p, "created");
                else
                    t.creation = GetSystemTimePreciseAsFileTime() - u64_of(p, "started_secs_ago") * 10000000ull;
                return t;
            }
    // Read afresh: the snapshot's stat lines are kept for the counters call that follows it.
    auto c = read_stat(pid);
    if (!c) return std::nullopt;
    return c->times;
}

// Fills the answer step by step, manager, then service, then status, and each early return leaves
// the later fields at their defaults. Without a fixture the manager counts as opened and no
// service is looked up.
SERVICE_QUERY query_service_status(std::string_view service_name) {
    SERVICE_QUERY q;
    const json fx = fixture();
    q.manager_opened = !fx.is_object() || bool_of(fx, "service_manager", true);
    if (!q.manager_opened || !fx.is_object()) return q;
    auto it = fx.find("services");
    if (it == fx.end() || !it->is_array()) return q;
    for (const auto& s : *it) {
        if (!s.is_object()) continue;
        auto n = s.find("name");
        if (n == s.end() || !n->is_string() || !detail::iequals(n->get<std::string>(), service_name)) continue;
        q.service_opened = true;
        // With query false the service opens but its status stays unset; a missing pid gives 0.
        if (bool_of(s, "query", true))
            q.status = SERVICE_STATUS_PROCESS{4 /* SERVICE_RUNNING */, static_cast<DWORD>(u64_of(s, "pid"))};
        return q;
    }
    return q;
}

namespace standin {

// The fixture is handed over as a file, so it reaches each process that reads the same sim_root().
void set_machine_fixture(const nlohmann::json& fixture) {
    const fs::path path = fs::path(sim_root()) / "machine.json";
    (void)base::write_file_atomic(path, fixture.dump(), base::tmp_path_for(path));
}

void clear_machine_fixture() {
    std::error_code ec;
    // The error_code overload reports failures without throwing, and a file that is already gone
    // is no error.
    fs::remove(fs::path(sim_root()) / "machine.json", ec);
}

}  // namespace standin

}  // namespace kelvane::platform
