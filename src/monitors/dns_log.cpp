#include "monitors/dns_log.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "base/text.hpp"
#include "platform/event_log.hpp"
#include "platform/process_times.hpp"

namespace kelvane::monitors {

namespace {

using platform::DWORD;
using platform::EVT_HANDLE;
using platform::EVT_VARIANT;

constexpr std::int64_t kFileTimeOf1970Ms = 11644473600000;
constexpr DWORD kFirstRenderBuffer = 8192;
constexpr DWORD kEventsPerRead = 64;

base::Guarded<NetlogState>& netlog_state() {
    static base::Guarded<NetlogState> state;
    return state;
}

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view s) {
    std::size_t first = s.size(), last = 0, pos = 0;
    while (pos < s.size()) {
        const std::size_t at = pos;
        bool valid = true;
        const char32_t c = base::utf8_next(s, pos, valid);
        if (!valid || !is_white_space(c)) {
            if (first == s.size()) first = at;
            last = pos;
        }
    }
    if (first == s.size()) return {};
    return s.substr(first, last - first);
}

// Text of a value; empty when it is no text or not valid UTF-16.
std::string text_of(const EVT_VARIANT& v) {
    if (v.Type != platform::EvtVarTypeString) return {};
    const std::u16string& t = v.text;
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char16_t c = t[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= t.size() || t[i + 1] < 0xDC00 || t[i + 1] > 0xDFFF) return {};
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return {};
        }
    }
    return base::utf16_to_utf8(t);
}

std::uint32_t u32_of(const EVT_VARIANT& v) {
    return v.Type == platform::EvtVarTypeNull ? 0 : static_cast<std::uint32_t>(v.number);
}

std::int64_t system_now_ms() {
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::string query_text(std::uint64_t cursor) {
    return "*[System[EventID=3008 and EventRecordID>" + std::to_string(cursor) +
           " and TimeCreated[timediff(@SystemTime) <= " + std::to_string(kNetlogKeepMs) + "]]]";
}

}  // namespace

std::vector<DnsEvent> read_dns_events(std::uint64_t cursor) {
    std::vector<DnsEvent> out;
    const EVT_HANDLE query = platform::EvtQuery(EVT_HANDLE{}, kDnsChannel, query_text(cursor),
                                                platform::EvtQueryChannelPath | platform::EvtQueryForwardDirection);
    if (!query) return out;
    const EVT_HANDLE context = platform::EvtCreateRenderContext(
        {"Event/System/EventRecordID", "Event/System/TimeCreated/@SystemTime", "Event/System/Execution/@ProcessID",
         "Event/EventData/Data[@Name='QueryName']", "Event/EventData/Data[@Name='QueryStatus']",
         "Event/EventData/Data[@Name='QueryResults']"},
        platform::EvtRenderContextValues);
    if (!context) {
        platform::EvtClose(query);
        return out;
    }
    DWORD buffer = kFirstRenderBuffer;  // grows once for the rest of the call when an event needs more
    std::vector<EVT_HANDLE> events;
    std::vector<EVT_VARIANT> values;
    while (platform::EvtNext(query, kEventsPerRead, events, 0, 0)) {
        for (EVT_HANDLE event : events) {
            DWORD used = 0, count = 0;
            DWORD rc =
                platform::EvtRender(context, event, platform::EvtRenderEventValues, buffer, values, &used, &count);
            if (rc == platform::ERROR_INSUFFICIENT_BUFFER && used > buffer) {
                buffer = used / 8 * 8 + 8;
                rc = platform::EvtRender(context, event, platform::EvtRenderEventValues, buffer, values, &used, &count);
            }
            if (rc == static_cast<DWORD>(platform::ERROR_SUCCESS) && count >= 6 && values.size() >= 6) {
                DnsEvent e;
                e.record_id = values[0].number;
                e.time = static_cast<std::int64_t>(values[1].number / 10000) - kFileTimeOf1970Ms;
                e.pid = u32_of(values[2]);
                e.name = text_of(values[3]);
                e.status = u32_of(values[4]);
                e.results = text_of(values[5]);
                out.push_back(std::move(e));
            }
            platform::EvtClose(event);
        }
        events.clear();
    }
    platform::EvtClose(context);
    platform::EvtClose(query);
    return out;
}

std::vector<std::string> result_addresses(std::string_view results) {
    std::vector<std::string> out;
    std::size_t pos = 0;
    while (pos <= results.size()) {
        const std::size_t end = std::min(results.find(';', pos), results.size());
        std::string_view piece = trim_white_space(results.substr(pos, end - pos));
        pos = end + 1;
        if (piece.empty() || piece.starts_with("type:")) continue;
        if (piece.starts_with("::ffff:")) piece.remove_prefix(7);
        out.emplace_back(piece);
    }
    return out;
}

void fold_dns_events(NetlogState& state, const std::vector<DnsEvent>& events) {
    std::unordered_map<DWORD, std::optional<std::uint64_t>> created;  // read once per process in one pass
    for (const DnsEvent& e : events) {
        state.cursor = std::max(state.cursor, e.record_id);
        std::string_view name = e.name;
        while (!name.empty() && name.back() == '.') name.remove_suffix(1);
        if (name.empty()) continue;
        std::string domain = base::unicode_lower(name);
        const auto addresses = result_addresses(e.results);
        for (const auto& a : addresses) state.ip_domains.insert_or_assign(a, std::make_pair(domain, e.time));
        DomainRec& rec = state.domains[domain];
        ++rec.hits;
        rec.last = std::max(rec.last, e.time);
        rec.procs.insert(e.pid);
        if (e.status == 0) rec.failed = false;
        rec.ips.insert(addresses.begin(), addresses.end());
        auto [it, fresh] = created.try_emplace(e.pid);
        if (fresh) it->second = platform::process_creation_time(e.pid);
        (void)process_info(state.proc_names, e.pid, it->second);
    }
}

void prune_netlog(NetlogState& state, std::int64_t now_ms) {
    const std::int64_t oldest = now_ms - kNetlogKeepMs;
    std::erase_if(state.domains, [&](const auto& d) { return d.second.last < oldest; });
    std::erase_if(state.ip_domains, [&](const auto& a) { return a.second.second < oldest; });
}

base::OrderedJson domain_rows(const NetlogState& state, std::int64_t since) {
    struct Row {
        std::int64_t last;
        base::OrderedJson json;
    };
    std::vector<Row> rows;
    for (const auto& [domain, rec] : state.domains) {
        if (rec.last < since) continue;
        base::OrderedJson procs = base::OrderedJson::array();
        std::vector<std::string> names;
        std::size_t gone = 0;
        for (const DWORD pid : rec.procs) {
            auto it = state.proc_names.entries.find(pid);
            if (it == state.proc_names.entries.end() || (it->second.info.exe.empty() && pid != 4)) {
                ++gone;
                continue;
            }
            const ProcInfo& info = it->second.info;
            if (std::find(names.begin(), names.end(), info.name) != names.end()) continue;
            names.push_back(info.name);
            procs.push_back(proc_info_json(info));
        }
        if (gone == 1) procs.push_back(proc_info_json(ProcInfo{"завершён", ""}));
        if (gone > 1) procs.push_back(proc_info_json(ProcInfo{"завершённые ×" + std::to_string(gone), ""}));
        base::OrderedJson j = base::OrderedJson::object();
        j["last"] = rec.last;
        j["domain"] = domain;
        j["procs"] = std::move(procs);
        j["ips"] = rec.ips;
        j["hits"] = rec.hits;
        j["failed"] = rec.failed;
        rows.push_back(Row{rec.last, std::move(j)});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.last > b.last; });
    base::OrderedJson out = base::OrderedJson::array();
    for (auto& r : rows) out.push_back(std::move(r.json));
    return out;
}

base::OrderedJson connection_rows(NetlogState& state, const std::vector<TcpConn>& conns,
                                  const std::optional<std::string>& vpn_ip) {
    struct Row {
        std::string sort_name;
        ProcInfo proc;
        DWORD pid;
        const std::string* domain;
        const TcpConn* conn;
        const char* route;
        std::uint32_t count;
    };
    std::vector<Row> rows;
    std::map<std::tuple<std::string_view, DWORD, std::uint16_t>, std::size_t> row_of;
    std::unordered_map<DWORD, std::optional<std::uint64_t>> created;
    for (const TcpConn& c : conns) {
        auto [at, fresh] = row_of.try_emplace({c.remote, c.pid, c.port}, rows.size());
        // Every connection's process is named, so the cache knows it for the domain rows.
        auto [ct, fresh_pid] = created.try_emplace(c.pid);
        if (fresh_pid) ct->second = platform::process_creation_time(c.pid);
        ProcInfo proc = process_info(state.proc_names, c.pid, ct->second);
        if (!fresh) {
            ++rows[at->second].count;
            continue;
        }
        const char* route = (vpn_ip && c.local == *vpn_ip) ? "vpn" : is_local_ip(c.remote) ? "lan" : "direct";
        auto d = state.ip_domains.find(c.remote);
        const std::string* domain = d == state.ip_domains.end() ? nullptr : &d->second.first;
        rows.push_back(Row{base::unicode_lower(proc.name), std::move(proc), c.pid, domain, &c, route, 1});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.sort_name != b.sort_name) return a.sort_name < b.sort_name;
        return a.conn->remote < b.conn->remote;
    });
    base::OrderedJson out = base::OrderedJson::array();
    for (const Row& r : rows) {
        base::OrderedJson j = base::OrderedJson::object();
        j["proc"] = proc_info_json(r.proc);
        j["pid"] = r.pid;
        j["domain"] = r.domain ? base::OrderedJson(*r.domain) : base::OrderedJson(nullptr);
        j["remote"] = r.conn->remote;
        j["port"] = r.conn->port;
        j["route"] = r.route;
        j["count"] = r.count;
        out.push_back(std::move(j));
    }
    return out;
}

bool dns_log_enabled() {
    const EVT_HANDLE config = platform::EvtOpenChannelConfig(EVT_HANDLE{}, kDnsChannel, 0);
    if (!config) return false;
    EVT_VARIANT value;
    DWORD used = 0;
    const bool ok =
        platform::EvtGetChannelConfigProperty(config, platform::EvtChannelConfigEnabled, 0, 128, &value, &used);
    platform::EvtClose(config);
    return ok && value.Type == platform::EvtVarTypeBoolean && value.number != 0;
}

base::OrderedJson read_dns_log(std::uint32_t minutes) { return read_dns_log(minutes, system_now_ms()); }

base::OrderedJson read_dns_log(std::uint32_t minutes, std::int64_t now_ms) {
    minutes = std::clamp<std::uint32_t>(minutes, 1, 60);
    // One call at a time from here to the reply: the table and the process names included,
    // so a second call waits and then reads only what this one left unread.
    return netlog_state().with([&](NetlogState& state) {
        fold_dns_events(state, read_dns_events(state.cursor));
        prune_netlog(state, now_ms);
        base::OrderedJson domains = domain_rows(state, now_ms - static_cast<std::int64_t>(minutes) * 60000);
        const std::optional<std::string> vpn_ip = vpn_address();
        base::OrderedJson conns = connection_rows(state, list_tcp_connections(), vpn_ip);
        base::OrderedJson reply = base::OrderedJson::object();
        reply["dns_enabled"] = dns_log_enabled();
        reply["minutes"] = minutes;
        reply["domains"] = std::move(domains);
        reply["conns"] = std::move(conns);
        return reply;
    });
}

NetlogState netlog_state_for_tests() { return netlog_state().get(); }

void netlog_reset_for_tests() { netlog_state().set(NetlogState{}); }

}  // namespace kelvane::monitors
