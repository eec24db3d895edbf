#pragma once
// Which applications have TCP connections open right now: the bar's network popup.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "netlog/connections.hpp"

namespace kelvane::command {
class CommandTable;
}

namespace kelvane::netlog {

// One application: the connections of every process of one name.
struct AppConns {
    std::string name;
    std::string exe;  // of the group's first connection; empty when unreadable
    std::uint32_t pid = 0;
    std::uint32_t count = 0;
    std::uint32_t vpn = 0;             // connections whose local address is the tunnel's
    std::vector<std::string> remotes;  // at most 4 distinct endpoints, first seen first
};

inline constexpr std::size_t kMaxRemotes = 4;

// "203.0.113.9:443", "[2001:db8::5]:443".
std::string remote_endpoint(const std::string& address, std::uint16_t port);

// The groups of these connections, largest first, equal counts by name (bytes ascending).
// `image_path` is asked once per process id.
std::vector<AppConns> group_connections(const std::vector<TcpConn>& conns, const std::optional<std::string>& vpn_ip,
                                        const std::function<std::optional<std::string>(platform::DWORD)>& image_path);

// The reply of net_connections: {apps, total, vpn_ip}.
base::OrderedJson net_connections();

void register_connection_commands(command::CommandTable& table);

}  // namespace kelvane::netlog
