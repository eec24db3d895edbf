/*
 * Lists the established TCP connections with their owning processes, names those processes and
 * converts addresses between bytes and text. list_tcp_connections reads the IPv4 table and then
 * the IPv6 one, bounds each by row_count and leaves out loopback peers. process_info answers from
 * a cache that the caller passes in, keyed by process id and checked by creation time. The two
 * address parsers serve is_local_ip and is_ip_address. What is shared lives in netlog_state(): the
 * table sizes of the last listing and the source of the tunnel's address, without which
 * vpn_address returns nothing.
 */
#include "netlog/connections.hpp"

#include <atomic>
#include <charconv>
#include <cstring>
#include <memory>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "base/windows_path.hpp"
#include "netlog/netlog_state.hpp"
#include "platform/process.hpp"
#include "platform/process_times.hpp"
#include "platform/tcp_table.hpp"

namespace kelvane::netlog {

namespace {

using platform::DWORD;

// The smaller of the count the table states and the rows that fit in the buffer, so a loop up to
// it stays inside. An empty buffer, which is what a failed read returns, has no rows. For IPv4, a
// stated 10 in 128 bytes gives (128 - 4) / 24 = 5.
template <class Table>
DWORD row_count(const std::vector<std::uint8_t>& buffer) {
    if (buffer.size() < sizeof(DWORD)) return 0;
    DWORD n = 0;
    std::memcpy(&n, buffer.data(), sizeof n);
    using Row = std::remove_extent_t<decltype(Table::table)>;
    const std::size_t room = (buffer.size() - offsetof(Table, table)) / sizeof(Row);
    return static_cast<DWORD>(std::min<std::size_t>(n, room));
}

// The bytes that the rows of a table read into `buffer` take.
DWORD table_bytes(DWORD af, const std::vector<std::uint8_t>& buffer) {
    if (af == platform::AF_INET)
        return static_cast<DWORD>(offsetof(platform::MIB_TCPTABLE_OWNER_PID, table) +
                                  row_count<platform::MIB_TCPTABLE_OWNER_PID>(buffer) *
                                      sizeof(platform::MIB_TCPROW_OWNER_PID));
    return static_cast<DWORD>(offsetof(platform::MIB_TCP6TABLE_OWNER_PID, table) +
                              row_count<platform::MIB_TCP6TABLE_OWNER_PID>(buffer) *
                                  sizeof(platform::MIB_TCP6ROW_OWNER_PID));
}

// The table of one family; empty when it cannot be read. Asking for the size costs as
// much as reading the table (the system makes it either way), so after the first listing
// the table is read at once into room for the size it had last time and some more; only
// the first listing asks. A table that keeps growing between the calls gets three reads
// at most.
std::vector<std::uint8_t> read_table(DWORD af) {
    // Slot 0 is IPv4's and slot 1 IPv6's. The value is only a hint for the next size, so relaxed
    // order is enough: a stale one costs another read at worst.
    std::atomic<DWORD>& last = netlog_state().tcp_table_bytes[af == platform::AF_INET ? 0 : 1];
    DWORD size = last.load(std::memory_order_relaxed);
    if (size != 0) {
        // A table of 8000 bytes last time gets 8000 + 1000 + 1024 = 10024 now.
        size += size / 8 + 1024;
    } else if (platform::GetExtendedTcpTable(nullptr, &size, false, af, platform::TCP_TABLE_OWNER_PID_ALL, 0) !=
               platform::ERROR_INSUFFICIENT_BUFFER) {
        return {};
    }
    for (int read = 0; read < 3; ++read) {
        // Whole DWORDs, so the rows can be read in place.
        std::vector<std::uint8_t> buffer((static_cast<std::size_t>(size) + 7) / 8 * 8);
        // Goes in as the room there is and comes back as the room needed when that was too little;
        // the next round allocates by it.
        DWORD room = static_cast<DWORD>(buffer.size());
        const DWORD rc =
            platform::GetExtendedTcpTable(buffer.data(), &room, false, af, platform::TCP_TABLE_OWNER_PID_ALL, 0);
        if (rc == platform::NO_ERROR) {
            // The bytes in use are stored, not the buffer's size; otherwise the extra room would
            // be added on top of itself at each listing.
            last.store(table_bytes(af, buffer), std::memory_order_relaxed);
            return buffer;
        }
        // Only a lack of room is worth another read; any other error gives an empty table.
        if (rc != platform::ERROR_INSUFFICIENT_BUFFER) return {};
        size = room;
    }
    return {};
}

std::string dotted(unsigned a, unsigned b, unsigned c, unsigned d) {
    // to_chars writes no terminator and the string is made from the two ends, so 15 characters are
    // the most that is needed for parts up to 255.
    char text[16];  // "255.255.255.255"
    char* end = text;
    for (const unsigned part : {a, b, c, d}) {
        if (end != text) *end++ = '.';
        end = std::to_chars(end, text + sizeof text, part).ptr;
    }
    return std::string(text, end);
}

std::string ipv4_text(DWORD network_order) {
    std::uint8_t b[4];
    // Copying the bytes keeps their order in memory, where the first octet comes first whatever
    // the machine's byte order.
    std::memcpy(b, &network_order, 4);
    return dotted(b[0], b[1], b[2], b[3]);
}

// The form ::ffff:a.b.c.d: ten zero bytes, two bytes of FF, then the IPv4 address in the last
// four.
bool is_v4_mapped(const std::array<std::uint8_t, 16>& a) {
    for (int i = 0; i < 10; ++i)
        if (a[i] != 0) return false;
    return a[10] == 0xFF && a[11] == 0xFF;
}

// ---- address parsing ----

// Exactly four decimal numbers 0..255 joined by dots; a number with a leading zero is
// refused, as it could be read as octal.
bool parse_ipv4(std::string_view s, std::array<std::uint8_t, 4>& out) {
    // At most three digits are taken per number. In "1234.0.0.1" the 4 is left over where a dot
    // has to stand, and the text is refused.
    std::size_t pos = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (pos >= s.size() || s[pos] != '.') return false;
            ++pos;
        }
        const std::size_t start = pos;
        unsigned v = 0;
        while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9' && pos - start < 3) v = v * 10 + (s[pos++] - '0');
        const std::size_t digits = pos - start;
        if (digits == 0 || v > 255 || (digits > 1 && s[start] == '0')) return false;
        // A later part can still fail, so `out` may be partly written when the result is false;
        // callers use it only after true.
        out[static_cast<std::size_t>(part)] = static_cast<std::uint8_t>(v);
    }
    return pos == s.size();
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The text forms of an IPv6 address: eight groups of one to four hex digits, one "::"
// standing for one or more zero groups, and a dotted IPv4 address in the last 32 bits.
bool parse_ipv6(std::string_view s, std::array<std::uint8_t, 16>& out) {
    // The groups are collected here in the order read, without the zeros that "::" stands for;
    // `gap` remembers how many came before it.
    std::uint16_t groups[8] = {};
    int count = 0;
    int gap = -1;  // where "::" stands
    std::size_t pos = 0;
    // A leading "::" is taken here because the loop expects each group to begin with a digit.
    if (s.starts_with("::")) {
        gap = 0;
        pos = 2;
        if (pos == s.size()) {
            out.fill(0);
            return true;
        }
    } else if (s.starts_with(":")) {
        return false;
    }
    while (pos < s.size()) {
        // Refuses a ninth group before it could be written past the array.
        if (count == 8) return false;
        // A dotted IPv4 tail takes the last two groups.
        const std::size_t next_colon = s.find(':', pos);
        const std::string_view rest = s.substr(pos);
        // Only the last piece can be dotted, so no colon may follow it.
        if (next_colon == std::string_view::npos && rest.find('.') != std::string_view::npos) {
            std::array<std::uint8_t, 4> v4{};
            if (count > 6 || !parse_ipv4(rest, v4)) return false;
            groups[count++] = static_cast<std::uint16_t>(v4[0] << 8 | v4[1]);
            groups[count++] = static_cast<std::uint16_t>(v4[2] << 8 | v4[3]);
            pos = s.size();
            break;
        }
        unsigned v = 0;
        std::size_t digits = 0;
        // Up to five digits are read so that a fifth is noticed and refused below, instead of
        // being taken for the start of something else.
        while (pos < s.size() && digits < 5 && hex_digit(s[pos]) >= 0) {
            v = v * 16 + static_cast<unsigned>(hex_digit(s[pos++]));
            ++digits;
        }
        if (digits == 0 || digits > 4) return false;
        groups[count++] = static_cast<std::uint16_t>(v);
        if (pos == s.size()) break;
        if (s[pos] != ':') return false;
        ++pos;
        if (pos < s.size() && s[pos] == ':') {
            // With a second "::" it would be unclear how many zeros each stands for.
            if (gap >= 0) return false;
            gap = count;
            ++pos;
            if (pos == s.size()) break;
        } else if (pos == s.size()) {
            return false;  // a single trailing colon
        }
    }
    // Without "::" all eight groups must be written out; with it at most seven, since it stands
    // for at least one.
    if (gap < 0 && count != 8) return false;
    if (gap >= 0 && count > 7) return false;
    std::uint16_t full[8] = {};
    if (gap < 0) {
        std::memcpy(full, groups, sizeof full);
    } else {
        // The groups before the gap stay at the front and the rest move to the end. "fe80::1" has
        // count 2 and gap 1, so fe80 goes to full[0], 1 goes to full[7], and the zeros between
        // them are already there.
        for (int i = 0; i < gap; ++i) full[i] = groups[i];
        const int tail = count - gap;
        for (int i = 0; i < tail; ++i) full[8 - tail + i] = groups[gap + i];
    }
    for (int i = 0; i < 8; ++i) {
        // High byte first, the network order that the system's IPv6 rows also use.
        out[static_cast<std::size_t>(2 * i)] = static_cast<std::uint8_t>(full[i] >> 8);
        out[static_cast<std::size_t>(2 * i + 1)] = static_cast<std::uint8_t>(full[i] & 0xFF);
    }
    return true;
}

std::string file_name_of(std::string_view path) {
    // A folder's path names the folder; what names nothing is shown whole.
    std::string_view p = path;
    while (!p.empty() && (p.back() == '\\' || p.back() == '/')) p.remove_suffix(1);
    // Trailing separators are gone by now, so "C:\Apps\" gives "Apps".
    const std::string_view last = base::path_file_name(p);
    if (last.empty() || last == "..") return std::string(path);
    return std::string(last);
}

ProcInfo name_process(DWORD pid) {
    ProcInfo info;
    if (auto path = platform::process_image_path(pid)) {
        info.name = file_name_of(*path);
        if (info.name.size() >= 4 && info.name.ends_with(".exe")) info.name.resize(info.name.size() - 4);
        info.exe = std::move(*path);
    } else {
        // `exe` stays empty, which tells a process without a readable path from one that has it.
        info.name = pid == 4 ? std::string("System") : "pid " + std::to_string(pid);
    }
    return info;
}

base::Guarded<std::function<std::optional<std::string>()>>& vpn_source() { return netlog_state().vpn_address_source; }

}  // namespace

std::vector<TcpConn> list_tcp_connections() {
    std::vector<TcpConn> out;
    {
        // This block ends before the IPv6 table is read, so the two buffers are not held at once.
        const auto buffer = read_table(platform::AF_INET);
        const DWORD n = row_count<platform::MIB_TCPTABLE_OWNER_PID>(buffer);
        // An upper bound, as rows in other states and loopback peers are skipped.
        out.reserve(n);
        for (DWORD i = 0; i < n; ++i) {
            platform::MIB_TCPROW_OWNER_PID row;
            // The row is copied out of the byte buffer, so its fields are read from a properly
            // typed object.
            std::memcpy(&row, buffer.data() + offsetof(platform::MIB_TCPTABLE_OWNER_PID, table) + i * sizeof row,
                        sizeof row);
            if (row.dwState != platform::MIB_TCP_STATE_ESTAB) continue;
            if ((row.dwRemoteAddr & 0xFF) == 127) continue;  // first byte in memory is the first octet
            out.push_back(TcpConn{ipv4_text(row.dwLocalAddr), ipv4_text(row.dwRemoteAddr), row.dwOwningPid,
                                  platform::port_from_network(row.dwRemotePort)});
        }
    }
    const auto buffer = read_table(platform::AF_INET6);
    const DWORD n = row_count<platform::MIB_TCP6TABLE_OWNER_PID>(buffer);
    for (DWORD i = 0; i < n; ++i) {
        platform::MIB_TCP6ROW_OWNER_PID row;
        std::memcpy(&row, buffer.data() + offsetof(platform::MIB_TCP6TABLE_OWNER_PID, table) + i * sizeof row,
                    sizeof row);
        if (row.dwState != platform::MIB_TCP_STATE_ESTAB) continue;
        std::array<std::uint8_t, 16> local{}, remote{};
        std::memcpy(local.data(), row.ucLocalAddr, 16);
        std::memcpy(remote.data(), row.ucRemoteAddr, 16);
        static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
        if (remote == kLoopback || (is_v4_mapped(remote) && remote[12] == 127)) continue;
        // ip_text writes a mapped local address in dotted form, so group_connections can compare
        // it with the tunnel's IPv4 address.
        out.push_back(
            TcpConn{ip_text(local), ip_text(remote), row.dwOwningPid, platform::port_from_network(row.dwRemotePort)});
    }
    return out;
}

std::string ip_text(const std::array<std::uint8_t, 16>& a) {
    if (is_v4_mapped(a)) return dotted(a[12], a[13], a[14], a[15]);
    std::uint16_t g[8];
    for (int i = 0; i < 8; ++i) g[i] = static_cast<std::uint16_t>(a[2 * i] << 8 | a[2 * i + 1]);
    // The longest run of two or more zero groups (the first of equal runs) becomes "::".
    int best = -1, best_len = 0;
    // `i` jumps to the end of each run of zeros. Only a strictly longer run replaces the best one,
    // which keeps the first of equals: 2001:db8:0:0:1:0:0:1 becomes "2001:db8::1:0:0:1".
    for (int i = 0; i < 8;) {
        if (g[i] != 0) {
            ++i;
            continue;
        }
        int j = i;
        while (j < 8 && g[j] == 0) ++j;
        if (j - i > best_len) {
            best = i;
            best_len = j - i;
        }
        i = j;
    }
    // A single zero group is written as "0", not shortened.
    if (best_len < 2) best = -1;
    std::string out;
    for (int i = 0; i < 8; ++i) {
        if (i == best) {
            out += "::";
            // Together with the loop's own step this passes the whole run.
            i += best_len - 1;
            continue;
        }
        // No colon goes before the first group, nor after "::", which already ends in one.
        if (!out.empty() && out.back() != ':') out += ':';
        static constexpr char kHex[] = "0123456789abcdef";
        bool digits = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned d = (g[i] >> shift) & 0xF;
            // Leading zeros are skipped, but the last digit is written even when it is 0: 0x0db8
            // gives "db8" and 0 gives "0".
            if (d != 0 || digits || shift == 0) {
                out += kHex[d];
                digits = true;
            }
        }
    }
    return out;
}

bool is_local_ip(std::string_view text) {
    std::array<std::uint8_t, 4> v4{};
    if (parse_ipv4(text, v4)) {
        return v4[0] == 10 || (v4[0] == 172 && (v4[1] & 0xF0) == 16) || (v4[0] == 192 && v4[1] == 168) ||
               v4[0] == 127 || (v4[0] == 169 && v4[1] == 254);
    }
    std::array<std::uint8_t, 16> v6{};
    if (!parse_ipv6(text, v6)) return false;
    static constexpr std::array<std::uint8_t, 16> kLoopback{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    // Besides ::1 these are the link-local range fe80::/10, whose second byte runs from 80 to BF,
    // and the unique local range fc00::/7, whose first byte is FC or FD.
    return v6 == kLoopback || (v6[0] == 0xFE && (v6[1] & 0xC0) == 0x80) || (v6[0] & 0xFE) == 0xFC;
}

bool is_ip_address(std::string_view text) {
    std::array<std::uint8_t, 4> v4{};
    std::array<std::uint8_t, 16> v6{};
    return parse_ipv4(text, v4) || parse_ipv6(text, v6);
}

base::OrderedJson proc_info_json(const ProcInfo& info) {
    // Made for every row of the network log's reply: room for both members at once.
    base::OrderedJson j(base::OrderedJson::value_t::object);
    // Writes into the object's own container, which keeps insertion order, so "name" comes before
    // "exe".
    auto& o = j.get_ref<base::OrderedJson::object_t&>();
    o.reserve(2);
    o.emplace_back("name", info.name);
    o.emplace_back("exe", info.exe);
    return j;
}

ProcInfo process_info(ProcNameCache& cache, DWORD pid) {
    // The creation time is looked up even when the name is cached, as it is what shows that an id
    // has passed to another process.
    return process_info(cache, pid, platform::process_creation_time(pid));
}

ProcInfo process_info(ProcNameCache& cache, DWORD pid, std::optional<std::uint64_t> created) {
    // The cache is emptied whole once it is over the limit; the only cost is naming processes
    // again. This has to come before the lookup, since clearing would invalidate the iterator.
    if (cache.entries.size() > kProcNameCacheLimit) cache.entries.clear();
    auto it = cache.entries.find(pid);
    if (it != cache.entries.end() && it->second.created == created) return it->second.info;
    // A new process id, or one the system has given to another process since.
    ProcNameCache::Entry entry{created, name_process(pid)};
    // Copied out before the entry is moved into the map.
    ProcInfo info = entry.info;
    // Replaces the entry that an earlier process with this id left behind.
    cache.entries.insert_or_assign(pid, std::move(entry));
    return info;
}

std::optional<std::string> vpn_address() {
    auto source = vpn_source().get();
    // Calling an empty std::function would throw, so an unset source is answered as no address.
    if (!source) return std::nullopt;
    return source();
}

void set_vpn_address_source(std::function<std::optional<std::string>()> source) { vpn_source().set(std::move(source)); }

}  // namespace kelvane::netlog
