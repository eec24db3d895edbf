/*
 * Finds the tunnel's network adapter and its service, and turns both into a state object and a
 * ready-made widget text. vpn_cycle runs the chain: find_vpn_adapter reads the adapter,
 * tunnel_service works out the service's uptime, vpn_payloads builds both messages from these
 * values alone, and the hub receives them. Each cycle also leaves the tunnel's address in
 * MonitorsState, where vpn_tunnel_address picks it up instead of listing the adapters again.
 */
#include "monitors/vpn.hpp"

#include <cstdio>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "monitors/monitors_state.hpp"
#include "state/hub.hpp"

namespace kelvane::monitors {

namespace pf = kelvane::platform;

namespace {

constexpr const char* kIconOn = "\U000F0565";
constexpr const char* kIconOff = "\U000F099E";

// Nothing for UTF-16 with an unpaired surrogate.
std::optional<std::string> strict_utf8(std::u16string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char16_t u = text[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            // A high surrogate needs a low one right after it: D83D DE00 passes, while D83D at the
            // end or before a letter rejects the whole text. The end is checked first so that
            // text[i + 1] stays in range.
            if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return base::utf16_to_utf8(text);
}

std::string dotted(const pf::UNICAST_ADDRESS& a) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%u.%u.%u.%u", a.bytes[0], a.bytes[1], a.bytes[2], a.bytes[3]);
    return buf;
}

// printf rounds the exact binary value half to even, as the widget's texts expect.
std::string decimal_comma(double v, int digits) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", digits, v);
    std::string s(buf);
    for (char& c : s)
        if (c == '.') c = ',';
    return s;
}

std::optional<std::string> tunnel_address(const std::optional<VpnAdapter>& adapter) {
    return adapter && adapter->up ? adapter->ip : std::nullopt;
}

}  // namespace

std::optional<VpnAdapter> find_vpn_adapter_with(
    const std::function<pf::ADAPTER_LIST(pf::ULONG)>& list,
    const std::function<std::optional<pf::MIB_IF_ROW2>(std::uint64_t)>& if_entry) {
    pf::ADAPTER_LIST result = list(kAdapterBufferBytes);
    if (result.result == pf::ERROR_BUFFER_OVERFLOW) {
        // Whole 8-byte units, as the buffer is allocated.
        const pf::ULONG size = (result.size_needed + 7) / 8 * 8;
        // One retry with the size the system asked for, 15001 rounded up to 15008 for instance; if
        // the list has outgrown that as well, the search gives nothing.
        result = list(size);
    }
    if (result.result != pf::ERROR_SUCCESS_CODE) return std::nullopt;
    for (const auto& a : result.adapters) {
        const auto name = strict_utf8(a.FriendlyName);
        if (!name || *name != kVpnAdapterName) continue;
        VpnAdapter out;
        // Only the first IPv4 address is taken; an adapter without one is still returned, with no
        // address filled in here.
        for (const auto& u : a.unicast)
            if (u.family == pf::AF_INET_FAMILY) {
                out.ip = dotted(u);
                break;
            }
        out.up = a.OperStatus == pf::IfOperStatusUp;
        if (auto row = if_entry(a.Luid)) {
            out.rx = row->InOctets;
            out.tx = row->OutOctets;
        }
        return out;
    }
    return std::nullopt;
}

std::optional<VpnAdapter> find_vpn_adapter() {
    return find_vpn_adapter_with(
        [](pf::ULONG bytes) {
            return pf::GetAdaptersAddresses(
                pf::AF_UNSPEC_FAMILY,
                pf::GAA_FLAG_SKIP_ANYCAST | pf::GAA_FLAG_SKIP_MULTICAST | pf::GAA_FLAG_SKIP_DNS_SERVER, bytes);
        },
        [](std::uint64_t luid) { return pf::GetIfEntry2(luid); });
}

std::optional<std::string> vpn_tunnel_address() {
    // Two layers of optional: the outer one is empty until the first cycle, and only then are the
    // adapters searched here; an empty inner one is already the answer that there is no address.
    if (auto seen = monitors_state().vpn_address.get()) return *seen;
    return tunnel_address(find_vpn_adapter());
}

TunnelService tunnel_service(const pf::SERVICE_QUERY& query,
                             const std::function<std::optional<pf::PROCESS_TIMES>(pf::DWORD)>& times,
                             std::uint64_t now) {
    TunnelService s;
    if (!query.manager_opened || !query.service_opened) return s;
    s.present = true;
    // Process id 0 means the service is not running: it is present but has no uptime.
    if (!query.status || query.status->dwProcessId == 0) return s;
    // Times are in 100-ns units, 10,000,000 to the second, so a difference of 36,600,000,000 is
    // 3660 seconds. A creation time after `now` gives 0 instead of wrapping.
    if (auto t = times(query.status->dwProcessId))
        s.uptime_secs = t->creation > now ? 0 : (now - t->creation) / 10000000ull;
    return s;
}

std::string uptime_text(std::uint64_t secs) {
    char buf[48];
    // 59 seconds show as 0 minutes and 3660 seconds as 1 hour 01 minutes; hours are not split into
    // days, so 90000 seconds show as 25 hours 00 minutes.
    if (secs < 3600)
        std::snprintf(buf, sizeof buf, "%lluм", static_cast<unsigned long long>(secs / 60));
    else
        std::snprintf(buf, sizeof buf, "%lluч %02lluм", static_cast<unsigned long long>(secs / 3600),
                      static_cast<unsigned long long>(secs % 3600 / 60));
    return buf;
}

std::string size_text(std::uint64_t bytes) {
    const double b = static_cast<double>(bytes);
    // The unit is chosen before rounding, so 1048575 bytes show as 1024 of the smallest unit
    // rather than 1,0 of the next; 1572864 bytes show as 1,5 of the middle one.
    if (bytes < 1048576ull) return decimal_comma(b / 1024.0, 0) + " КБ";
    if (bytes < 1073741824ull) return decimal_comma(b / 1048576.0, 1) + " МБ";
    return decimal_comma(b / 1073741824.0, 2) + " ГБ";
}

VpnPayloads vpn_payloads(const std::optional<VpnAdapter>& adapter, const TunnelService& service) {
    const bool on = adapter && adapter->up;
    const bool installed = adapter.has_value() || service.present;
    // Known only while the service's process runs a tunnel that is up.
    const bool has_uptime = service.present && on && service.uptime_secs.has_value();
    const std::uint64_t uptime = has_uptime ? *service.uptime_secs : 0;
    VpnPayloads p;
    if (on) {
        const std::string tooltip = std::string("AmneziaVPN: подключён\nIP туннеля: ") + adapter->ip.value_or("?") +
                                    "\nВремя работы: " + (has_uptime ? uptime_text(uptime) : std::string("?")) +
                                    "\nПолучено: " + size_text(adapter->rx) +
                                    " · Отправлено: " + size_text(adapter->tx);
        p.script = base::Json{{"icon", kIconOn}, {"text", "VPN"}, {"tooltip", tooltip}};
    } else {
        const char* reason = installed ? "туннель не активен" : "туннель не создан";
        p.script = base::Json{
            {"icon", kIconOff}, {"text", "VPN off"}, {"tooltip", std::string("AmneziaVPN: отключён (") + reason + ")"}};
    }
    p.state = base::Json{{"on", on},
                         {"installed", installed},
                         {"ip", nullptr},
                         {"uptime_secs", nullptr},
                         {"rx", adapter ? adapter->rx : 0},
                         {"tx", adapter ? adapter->tx : 0}};
    // The address is reported even while the adapter is down, unlike in vpn_tunnel_address, which
    // withholds it then.
    if (adapter && adapter->ip) p.state["ip"] = *adapter->ip;
    if (has_uptime) p.state["uptime_secs"] = uptime;
    return p;
}

void vpn_cycle(const shell::ShellHandle& app) {
    const auto adapter = find_vpn_adapter();
    // in_place fills the outer optional even when there is no address, which marks that a cycle
    // has run. It is set before publishing, so a listener that then asks for the address gets this
    // cycle's finding.
    monitors_state().vpn_address.set(std::optional<std::optional<std::string>>(std::in_place, tunnel_address(adapter)));
    const auto service = tunnel_service(
        pf::query_service_status(kVpnServiceName), [](pf::DWORD pid) { return pf::GetProcessTimes(pid); },
        pf::GetSystemTimePreciseAsFileTime());
    const VpnPayloads p = vpn_payloads(adapter, service);
    state::hub_publish(app, "script:vpn", p.script);
    state::hub_publish(app, "vpn", p.state);
}

void vpn_loop(const shell::ShellHandle& app, const std::function<void(std::chrono::milliseconds)>& sleep) {
    for (;;) {
        vpn_cycle(app);
        sleep(kVpnPeriod);
    }
}

void vpn_thread(shell::ShellHandle app) {
    vpn_loop(app, [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); });
}

}  // namespace kelvane::monitors
