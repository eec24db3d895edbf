#pragma once
// The TCP connection table, address texts, the local-address test and how the network
// log names the process behind a process id.
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/types.hpp"

namespace kelvane::netlog {

// One established TCP connection. The local port is not kept.
struct TcpConn {
    std::string local;   // address text, no port, no scope id
    std::string remote;  // same rules
    platform::DWORD pid = 0;
    std::uint16_t port = 0;  // the remote port, host order
    bool operator==(const TcpConn&) const = default;
};

// The established connections of the IPv4 table, then of the IPv6 table, each in table
// order, without loopback remotes. A table that cannot be read contributes no rows.
std::vector<TcpConn> list_tcp_connections();

// A 16-byte IPv6 address as text: IPv4-mapped addresses as dotted IPv4, every other one
// in the canonical form (lower-case, "::" for the longest run of two or more zero groups).
std::string ip_text(const std::array<std::uint8_t, 16>& address);

// Whether the whole text is a private, loopback or link-local IPv4 address, or the IPv6
// loopback, a link-local or a unique local IPv6 address. Any other text is not local.
bool is_local_ip(std::string_view text);
// Whether the whole text is an IPv4 address in dotted decimal or an IPv6 address in one of
// its text forms, without a zone index.
bool is_ip_address(std::string_view text);

// How the network log names a process.
struct ProcInfo {
    std::string name;
    std::string exe;  // the full image path; empty when it cannot be read
    bool operator==(const ProcInfo&) const = default;
};
// {"name", "exe"} in this order.
base::OrderedJson proc_info_json(const ProcInfo& info);

// Names by process id. An entry also keeps the creation time of the process it was made
// for, so a process id that the system gave to a later process is not answered with the
// earlier program's name and path.
struct ProcNameCache {
    struct Entry {
        std::optional<std::uint64_t> created;  // FILETIME count; nothing when unreadable
        ProcInfo info;
    };
    std::map<platform::DWORD, Entry> entries;
};
inline constexpr std::size_t kProcNameCacheLimit = 4000;

// The name of `pid` from the cache, or found and stored. A cache of more than 4000 entries
// is emptied first.
ProcInfo process_info(ProcNameCache& cache, platform::DWORD pid);
// The same with the creation time already read (a caller that names many connections of
// one process in one pass reads it once).
ProcInfo process_info(ProcNameCache& cache, platform::DWORD pid, std::optional<std::uint64_t> created);

// The local IPv4 address of the VPN tunnel while its adapter is up, or nothing. The VPN
// code installs the lookup at start-up; without one there is no tunnel.
std::optional<std::string> vpn_address();
void set_vpn_address_source(std::function<std::optional<std::string>()> source);

}  // namespace kelvane::netlog
