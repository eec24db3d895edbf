// TCP tables on the stand-in: Linux's /proc/net/tcp and tcp6, or the fixture folder.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/files.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/net_control.hpp"
#include "platform/tcp_table.hpp"

namespace kelvane::platform {

namespace {

struct Growth {
    std::mutex m;
    int v4 = 0, v6 = 0;
};
Growth& growth() {
    static Growth g;
    return g;
}

// Linux's TCP states (include/net/tcp_states.h) as IP Helper's.
DWORD mib_state(unsigned linux_state) {
    switch (linux_state) {
    case 1: return MIB_TCP_STATE_ESTAB;
    case 2: return MIB_TCP_STATE_SYN_SENT;
    case 3: return MIB_TCP_STATE_SYN_RCVD;
    case 4: return MIB_TCP_STATE_FIN_WAIT1;
    case 5: return MIB_TCP_STATE_FIN_WAIT2;
    case 6: return MIB_TCP_STATE_TIME_WAIT;
    case 8: return MIB_TCP_STATE_CLOSE_WAIT;
    case 9: return MIB_TCP_STATE_LAST_ACK;
    case 10: return MIB_TCP_STATE_LISTEN;
    case 11: return MIB_TCP_STATE_CLOSING;
    default: return MIB_TCP_STATE_CLOSED;
    }
}

bool hex_value(std::string_view s, std::uint32_t& out) {
    if (s.empty() || s.size() > 8) return false;
    auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out, 16);
    return ec == std::errc() && p == s.data() + s.size();
}

// One row of /proc/net/tcp{,6}: "sl local rem st tx:rx tr:when retrnsmt uid timeout inode".
struct ProcRow {
    std::string_view local, remote;  // "ADDR:PORT" in hex
    unsigned state = 0;
    std::uint64_t inode = 0;
};

bool split_row(std::string_view line, ProcRow& row) {
    std::string_view fields[10];
    std::size_t n = 0, pos = 0;
    while (n < 10) {
        while (pos < line.size() && line[pos] == ' ') ++pos;
        if (pos >= line.size()) break;
        const std::size_t end = std::min(line.find(' ', pos), line.size());
        fields[n++] = line.substr(pos, end - pos);
        pos = end;
    }
    if (n < 10) return false;
    row.local = fields[1];
    row.remote = fields[2];
    std::uint32_t st = 0;
    if (!hex_value(fields[3], st)) return false;
    row.state = st;
    auto [p, ec] = std::from_chars(fields[9].data(), fields[9].data() + fields[9].size(), row.inode);
    return ec == std::errc();
}

// The hex address words of /proc are 32-bit values in host (little-endian) order whose
// bytes in memory are the address in network order.
bool address_bytes(std::string_view hex, BYTE* out, std::size_t bytes) {
    if (hex.size() != bytes * 2) return false;
    for (std::size_t w = 0; w < bytes / 4; ++w) {
        std::uint32_t v = 0;
        if (!hex_value(hex.substr(w * 8, 8), v)) return false;
        std::memcpy(out + w * 4, &v, 4);
    }
    return true;
}

bool endpoint(std::string_view text, BYTE* addr, std::size_t bytes, DWORD& port) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    std::uint32_t p = 0;
    if (!address_bytes(text.substr(0, colon), addr, bytes) || !hex_value(text.substr(colon + 1), p) || p > 0xFFFF)
        return false;
    port = static_cast<DWORD>(((p & 0xFF) << 8) | (p >> 8));  // network order in the low 16 bits
    return true;
}

std::vector<ProcRow> read_rows(const std::string& text) {
    std::vector<ProcRow> rows;
    std::size_t pos = text.find('\n');  // the heading line
    while (pos != std::string::npos && pos < text.size()) {
        const std::size_t start = pos + 1;
        const std::size_t end = std::min(text.find('\n', start), text.size());
        ProcRow row;
        if (end > start && split_row(std::string_view(text).substr(start, end - start), row)) rows.push_back(row);
        pos = end < text.size() ? end : std::string::npos;
    }
    return rows;
}

using Owners = std::unordered_map<std::uint64_t, DWORD>;

// The fixture's owners file: one "inode pid" pair a line.
Owners fixture_owners(std::string_view text) {
    Owners owners;
    std::size_t pos = 0;
    auto number = [&](auto& v) {
        while (pos < text.size() && (text[pos] == ' ' || text[pos] == '\t' || text[pos] == '\n' || text[pos] == '\r'))
            ++pos;
        auto [p, ec] = std::from_chars(text.data() + pos, text.data() + text.size(), v);
        if (ec != std::errc()) return false;
        pos = static_cast<std::size_t>(p - text.data());
        return true;
    };
    std::uint64_t inode = 0;
    DWORD pid = 0;
    while (number(inode) && number(pid)) owners[inode] = pid;
    return owners;
}

// Which process holds each of `wanted` sockets: the first readable /proc/<pid>/fd link
// "socket:[inode]" found. New sockets mostly belong to programs that already hold others
// or to new processes, so the processes of `likely` are looked at first, then the others
// from the newest id down; the walk ends once every one is found.
Owners find_owners(std::unordered_set<std::uint64_t> wanted, const std::set<DWORD>& likely) {
    Owners owners;
    DIR* proc = ::opendir("/proc");
    if (!proc) return owners;
    std::vector<DWORD> order(likely.begin(), likely.end());
    std::vector<DWORD> others;
    while (const dirent* e = ::readdir(proc)) {
        DWORD pid = 0;
        const std::string_view name(e->d_name);
        auto [p, ec] = std::from_chars(name.data(), name.data() + name.size(), pid);
        if (ec == std::errc() && p == name.data() + name.size() && !likely.contains(pid)) others.push_back(pid);
    }
    std::sort(others.rbegin(), others.rend());
    order.insert(order.end(), others.begin(), others.end());
    for (const DWORD pid : order) {
        if (wanted.empty()) break;
        const int fd_dir =
            ::openat(::dirfd(proc), (std::to_string(pid) + "/fd").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd_dir < 0) continue;
        DIR* fds = ::fdopendir(fd_dir);
        if (!fds) {
            ::close(fd_dir);
            continue;
        }
        while (const dirent* f = ::readdir(fds)) {
            if (f->d_name[0] == '.') continue;
            char buf[64];
            const ssize_t n = ::readlinkat(fd_dir, f->d_name, buf, sizeof buf - 1);
            if (n <= 9 || std::strncmp(buf, "socket:[", 8) != 0) continue;
            std::uint64_t inode = 0;
            auto [q, ec2] = std::from_chars(buf + 8, buf + n - 1, inode);
            if (ec2 != std::errc() || !wanted.erase(inode)) continue;
            owners.emplace(inode, pid);
            if (wanted.empty()) break;
        }
        ::closedir(fds);
    }
    ::closedir(proc);
    return owners;
}

// The owners of the live table's sockets, one map per family, kept while the socket is in
// the table: a socket keeps the process found for it when it was first seen (as Windows
// keeps the process that made a connection), so each listing looks only for the sockets
// it has not seen before, and those no process holds are not looked for again. Rows
// without a socket (inode 0: time-wait, not yet accepted) belong to 0.
struct LiveOwners {
    std::mutex m;
    Owners known[2];
};
LiveOwners& live_owners() {
    static LiveOwners* owners = new LiveOwners;  // pool threads may list after main ends
    return *owners;
}

Owners owners_of(const std::vector<ProcRow>& rows, int family) {
    LiveOwners& live = live_owners();
    std::lock_guard lock(live.m);
    Owners& known = live.known[family];
    Owners now;
    now.reserve(rows.size());
    std::unordered_set<std::uint64_t> wanted;
    for (const auto& r : rows) {
        if (r.inode == 0) continue;
        if (auto it = known.find(r.inode); it != known.end())
            now.emplace(r.inode, it->second);
        else
            wanted.insert(r.inode);
    }
    if (!wanted.empty()) {
        std::set<DWORD> likely;
        for (const Owners& family_known : live.known)
            for (const auto& [inode, pid] : family_known)
                if (pid != 0) likely.insert(pid);
        const Owners found = find_owners(wanted, likely);
        for (const std::uint64_t inode : wanted) {
            auto it = found.find(inode);
            now.emplace(inode, it == found.end() ? 0 : it->second);
        }
    }
    known = std::move(now);  // sockets that left the table leave the map
    return known;
}

template <class Row, class Table>
DWORD fill(const std::vector<Row>& rows, void* table, DWORD* size, int& grow) {
    const std::size_t need = offsetof(Table, table) + sizeof(Row) * rows.size();
    if (!table || *size < need) {
        *size = static_cast<DWORD>(need);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    if (grow > 0) {
        --grow;
        *size = static_cast<DWORD>(need + sizeof(Row));
        return ERROR_INSUFFICIENT_BUFFER;
    }
    auto* out = static_cast<Table*>(table);
    out->dwNumEntries = static_cast<DWORD>(rows.size());
    if (!rows.empty()) std::memcpy(static_cast<void*>(out->table), rows.data(), sizeof(Row) * rows.size());
    return NO_ERROR;
}

template <class Row>
std::vector<Row> table_rows(const std::vector<ProcRow>& proc_rows, const Owners& owners) {
    auto owner = [&](std::uint64_t inode) -> DWORD {
        auto it = owners.find(inode);
        return it == owners.end() ? 0 : it->second;
    };
    std::vector<Row> rows;
    rows.reserve(proc_rows.size());
    for (const auto& r : proc_rows) {
        Row row{};
        if constexpr (std::is_same_v<Row, MIB_TCPROW_OWNER_PID>) {
            if (!endpoint(r.local, reinterpret_cast<BYTE*>(&row.dwLocalAddr), 4, row.dwLocalPort) ||
                !endpoint(r.remote, reinterpret_cast<BYTE*>(&row.dwRemoteAddr), 4, row.dwRemotePort))
                continue;
        } else {
            if (!endpoint(r.local, row.ucLocalAddr, 16, row.dwLocalPort) ||
                !endpoint(r.remote, row.ucRemoteAddr, 16, row.dwRemotePort))
                continue;
        }
        row.dwState = mib_state(r.state);
        row.dwOwningPid = owner(r.inode);
        rows.push_back(row);
    }
    return rows;
}

// A fixture table mostly stays as it is between listings: its rows are made again only
// when the bytes of the table or of the owners file differ from the last ones. The live
// table is always read afresh; the owners of its sockets come from live_owners.
//
// Bytes are compared only while a file could have changed without its status showing it:
// a file's times have the kernel's coarse clock, so a file written shortly before it was
// read may be written again with the same size and times. A file whose status is the same
// as when it was read, and that was last changed over a second before that read, is the
// same file (as a version control system judges its work tree).
struct FileStatus {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = -1;
    timespec mtime{}, ctime{};
    bool operator==(const FileStatus& o) const {
        return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
               mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
    }
};

std::optional<FileStatus> file_status(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileStatus{st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim};
}

// Whether a file that had `status` when it was read at `read_at` (seconds) can still have
// changed unseen: it changed less than a second before that read.
bool racy(const FileStatus& status, std::time_t read_at) {
    return std::max(status.mtime.tv_sec, status.ctime.tv_sec) + 1 >= read_at;
}

struct FixtureCache {
    std::string file, text, owners;
    std::optional<FileStatus> text_status, owners_status;
    std::time_t read_at = 0;
    std::vector<MIB_TCPROW_OWNER_PID> v4;
    std::vector<MIB_TCP6ROW_OWNER_PID> v6;
};

template <class Row>
std::vector<Row>& cached_rows(FixtureCache& c) {
    if constexpr (std::is_same_v<Row, MIB_TCPROW_OWNER_PID>)
        return c.v4;
    else
        return c.v6;
}

std::string read_text(const std::string& path) { return base::read_file(path).value_or(std::string()); }

bool unchanged(const FixtureCache& c, const std::string& file, const std::optional<FileStatus>& text_status,
               const std::optional<FileStatus>& owners_status) {
    if (file != c.file || text_status != c.text_status || owners_status != c.owners_status) return false;
    return !(text_status && racy(*text_status, c.read_at)) && !(owners_status && racy(*owners_status, c.read_at));
}

template <class Row, class Table>
DWORD read_table(const std::string& fixture, bool fixed, const std::string& file, void* table, DWORD* size, int& grow) {
    if (!fixed) {
        const std::string text = read_text(file);  // the rows point into it
        const auto proc_rows = read_rows(text);
        const int family = std::is_same_v<Row, MIB_TCPROW_OWNER_PID> ? 0 : 1;
        return fill<Row, Table>(table_rows<Row>(proc_rows, owners_of(proc_rows, family)), table, size, grow);
    }
    static std::mutex m;
    static FixtureCache caches[2];
    std::lock_guard lock(m);
    FixtureCache& c = caches[std::is_same_v<Row, MIB_TCPROW_OWNER_PID> ? 0 : 1];
    const std::string owners_file = fixture + "/owners";
    const auto text_status = file_status(file);
    const auto owners_status = file_status(owners_file);
    if (!unchanged(c, file, text_status, owners_status)) {
        const std::time_t read_at = std::time(nullptr);
        std::string text = read_text(file);
        std::string owners = read_text(owners_file);
        if (file != c.file || text != c.text || owners != c.owners) {
            const auto proc_rows = read_rows(text);
            cached_rows<Row>(c) = table_rows<Row>(proc_rows, proc_rows.empty() ? Owners{} : fixture_owners(owners));
            c.file = file;
            c.text = std::move(text);
            c.owners = std::move(owners);
        }
        c.text_status = text_status;
        c.owners_status = owners_status;
        c.read_at = read_at;
    }
    return fill<Row, Table>(cached_rows<Row>(c), table, size, grow);
}

}  // namespace

DWORD GetExtendedTcpTable(void* table, DWORD* size, bool, DWORD af, TCP_TABLE_CLASS table_class, DWORD) {
    if (!size || table_class != TCP_TABLE_OWNER_PID_ALL || (af != AF_INET && af != AF_INET6))
        return static_cast<DWORD>(ERROR_INVALID_PARAMETER);
    const std::string fixture = standin::tcp_fixture_dir();
    const bool fixed = std::filesystem::is_directory(fixture);
    const std::string file =
        fixed ? fixture + (af == AF_INET ? "/tcp" : "/tcp6") : (af == AF_INET ? "/proc/net/tcp" : "/proc/net/tcp6");
    auto& g = growth();
    std::lock_guard lock(g.m);
    if (af == AF_INET)
        return read_table<MIB_TCPROW_OWNER_PID, MIB_TCPTABLE_OWNER_PID>(fixture, fixed, file, table, size, g.v4);
    return read_table<MIB_TCP6ROW_OWNER_PID, MIB_TCP6TABLE_OWNER_PID>(fixture, fixed, file, table, size, g.v6);
}

namespace standin {

std::string tcp_fixture_dir() { return sim_root() + "/tcp-table"; }

std::optional<DWORD> live_tcp_owner(std::uint64_t inode) {
    LiveOwners& live = live_owners();
    std::lock_guard lock(live.m);
    for (const Owners& known : live.known)
        if (auto it = known.find(inode); it != known.end()) return it->second;
    return std::nullopt;
}

void set_tcp_table_growth(DWORD af, int times) {
    auto& g = growth();
    std::lock_guard lock(g.m);
    (af == AF_INET6 ? g.v6 : g.v4) = times;
}

}  // namespace standin

}  // namespace kelvane::platform
