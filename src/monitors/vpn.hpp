#pragma once
// The VPN widget's state: the AmneziaVPN adapter and its tunnel service, looked at every
// 5 s and published as the widget's face (`script:vpn`) and as raw state (`vpn`).
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "platform/machine.hpp"
#include "shell/handle.hpp"

namespace kelvane::monitors {

inline constexpr std::string_view kVpnAdapterName = "AmneziaVPN";
inline constexpr std::string_view kVpnServiceName = "AmneziaWGTunnel$AmneziaVPN";
inline constexpr std::chrono::seconds kVpnPeriod{5};
inline constexpr platform::ULONG kAdapterBufferBytes = 16384;

struct VpnAdapter {
    std::optional<std::string> ip;  // first IPv4 unicast address, dotted
    std::uint64_t rx = 0;
    std::uint64_t tx = 0;
    bool up = false;
    bool operator==(const VpnAdapter&) const = default;
};

// The adapter named exactly "AmneziaVPN", or nothing. Keeps no state; any thread.
std::optional<VpnAdapter> find_vpn_adapter();
// The same over given calls: `list(buffer_bytes)` is one adapter-list call, `if_entry`
// the interface row of a luid. At most two list calls.
std::optional<VpnAdapter> find_vpn_adapter_with(
    const std::function<platform::ADAPTER_LIST(platform::ULONG)>& list,
    const std::function<std::optional<platform::MIB_IF_ROW2>(std::uint64_t)>& if_entry);

// The tunnel's IPv4 address while its adapter is up, for routing connections: what the
// last cycle found, so at most one period old; before the first cycle a lookup of its own.
std::optional<std::string> vpn_tunnel_address();

// The tunnel service as one cycle finds it.
struct TunnelService {
    bool present = false;
    std::optional<std::uint64_t> uptime_secs;
};
// From a service query: the age of its process at `now` (a file time), when known.
TunnelService tunnel_service(const platform::SERVICE_QUERY& query,
                             const std::function<std::optional<platform::PROCESS_TIMES>(platform::DWORD)>& times,
                             std::uint64_t now);

// "59м", "1ч 00м", "26ч 03м".
std::string uptime_text(std::uint64_t secs);
// "0 КБ", "1,5 МБ", "2,50 ГБ".
std::string size_text(std::uint64_t bytes);

struct VpnPayloads {
    base::Json script;  // `script:vpn`
    base::Json state;   // `vpn`
};
VpnPayloads vpn_payloads(const std::optional<VpnAdapter>& adapter, const TunnelService& service);

// One cycle on the real machine: reads adapter and service and publishes both topics.
void vpn_cycle(const shell::ShellHandle& app);
// The thread body; `sleep` is the pause between cycles (tests stop the loop by throwing).
void vpn_loop(const shell::ShellHandle& app, const std::function<void(std::chrono::milliseconds)>& sleep);
// Every 5 s publishes the VPN widget's state (`vpn`, `script:vpn`).
void vpn_thread(shell::ShellHandle app);

}  // namespace kelvane::monitors
