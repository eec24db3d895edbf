/*
 * Groups the open TCP connections by application name and builds the reply of net_connections from
 * the groups. One request takes the tunnel's address, then one listing of connections, and hands
 * both to group_connections together with the lookup of image paths. The groups come back sorted
 * and become JSON in that order. The commands for this reply and for the DNS log are registered at
 * the end.
 */
#include "netlog/app_connections.hpp"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include <nlohmann/json.hpp>

#include "base/windows_path.hpp"
#include "command/command_table.hpp"
#include "netlog/dns_log.hpp"
#include "platform/process.hpp"

namespace kelvane::netlog {

namespace {

using platform::DWORD;

// The name of a connection's application. Unlike the network log's own names, a process
// without a readable path is "PID {}".
std::string app_name(DWORD pid, const std::string& path) {
    // The number 4 matters only once the path is missing; a readable path decides the name for any
    // process id.
    if (path.empty()) return pid == 4 ? std::string("System") : "PID " + std::to_string(pid);
    std::string name(base::path_file_name(path));
    if (name.ends_with(".exe")) name.resize(name.size() - 4);
    return name;
}

}  // namespace

std::string remote_endpoint(const std::string& address, std::uint16_t port) {
    // A colon occurs in IPv6 text only; the brackets keep its colons apart from the one before the
    // port.
    const std::string host = address.find(':') != std::string::npos ? "[" + address + "]" : address;
    return host + ":" + std::to_string(port);
}

std::vector<AppConns> group_connections(const std::vector<TcpConn>& conns, const std::optional<std::string>& vpn_ip,
                                        const std::function<std::optional<std::string>(DWORD)>& image_path) {
    std::unordered_map<DWORD, std::string> paths;  // "" stands for a path that cannot be read
    std::unordered_map<std::string, std::size_t> group_of;
    std::vector<AppConns> groups;
    for (const auto& c : conns) {
        auto known = paths.find(c.pid);
        // A failed lookup is stored as "" too, so an unreadable process is not asked about again
        // for its next connection.
        if (known == paths.end()) known = paths.emplace(c.pid, image_path(c.pid).value_or(std::string())).first;
        const std::string& path = known->second;
        std::string name = app_name(c.pid, path);
        // groups.size() is the index a new group is about to get. An index stays good when
        // push_back moves the vector's storage, which a pointer would not.
        auto [at, fresh] = group_of.try_emplace(name, groups.size());
        if (fresh) groups.push_back(AppConns{std::move(name), path, c.pid, 0, 0, {}});
        AppConns& g = groups[at->second];
        ++g.count;
        if (vpn_ip && c.local == *vpn_ip) ++g.vpn;
        std::string endpoint = remote_endpoint(c.remote, c.port);
        // Past the limit an endpoint is dropped, but its connection has already been counted.
        if (g.remotes.size() < kMaxRemotes &&
            std::find(g.remotes.begin(), g.remotes.end(), endpoint) == g.remotes.end())
            g.remotes.push_back(std::move(endpoint));
    }
    // Names are unique among the groups, so no tie is left: b with 3, c with 5 and a with 3 come
    // out as c, a, b.
    std::stable_sort(groups.begin(), groups.end(), [](const AppConns& a, const AppConns& b) {
        if (a.count != b.count) return a.count > b.count;
        return a.name < b.name;
    });
    return groups;
}

base::OrderedJson net_connections() {
    const std::optional<std::string> vpn_ip = vpn_address();
    const std::vector<TcpConn> conns = list_tcp_connections();
    const auto groups = group_connections(conns, vpn_ip, &platform::process_image_path);
    base::OrderedJson apps = base::OrderedJson::array();
    for (const auto& g : groups) {
        base::OrderedJson j = base::OrderedJson::object();
        j["name"] = g.name;
        j["exe"] = g.exe;
        j["pid"] = g.pid;
        j["count"] = g.count;
        j["vpn"] = g.vpn;
        j["remotes"] = g.remotes;
        apps.push_back(std::move(j));
    }
    base::OrderedJson reply = base::OrderedJson::object();
    reply["apps"] = std::move(apps);
    // Connections, not groups: one application with three connections gives one entry and a total
    // of 3.
    reply["total"] = static_cast<std::uint32_t>(conns.size());
    reply["vpn_ip"] = vpn_ip ? base::OrderedJson(*vpn_ip) : base::OrderedJson(nullptr);
    return reply;
}

void register_connection_commands(command::CommandTable& table) {
    using namespace command;
    table.add("net_connections", CommandMode::TaskPool, [](const CommandContext&) { return net_connections(); });
    table.add("netlog_read", CommandMode::TaskPool, args(arg::u32("minutes")),
              [](const CommandContext&, std::uint32_t minutes) {
                  return JsonText{std::make_shared<const std::string>(read_dns_log(minutes))};
              });
}

}  // namespace kelvane::netlog
