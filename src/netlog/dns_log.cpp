#include "netlog/dns_log.hpp"

#include <algorithm>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/guarded.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "netlog/netlog_state.hpp"
#include "platform/event_log.hpp"
#include "platform/process_times.hpp"

namespace kelvane::netlog {

namespace {

using platform::DWORD;
using platform::EVT_HANDLE;
using platform::EVT_VARIANT;

constexpr std::int64_t kFileTimeOf1970Ms = 11644473600000;
constexpr DWORD kFirstRenderBuffer = 8192;
constexpr DWORD kEventsPerRead = 64;

base::Guarded<DnsLogState>& dns_state() { return netlog_state().dns; }

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

bool is_ascii_white_space(char c) { return (c >= 0x09 && c <= 0x0D) || c == 0x20; }

std::string_view trim_white_space(std::string_view s) {
    // Most pieces are ASCII: their ends need no decoding. An ASCII byte is always a code
    // point of its own, so what is left after this is trimmed as the whole would be.
    while (!s.empty() && is_ascii_white_space(s.front())) s.remove_prefix(1);
    while (!s.empty() && is_ascii_white_space(s.back())) s.remove_suffix(1);
    if (s.empty() || (static_cast<unsigned char>(s.front()) < 0x80 && static_cast<unsigned char>(s.back()) < 0x80))
        return s;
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

// The text of a value into `out`; empty when it is no text or not valid UTF-16.
void text_into(const EVT_VARIANT& v, std::string& out) {
    out.clear();
    if (v.Type != platform::EvtVarTypeString) return;
    const std::u16string& t = v.text;
    // Names and addresses are nearly always ASCII: such a text is copied into the room `out`
    // already has (both loops without branches, so the compiler runs them on vectors).
    char16_t any = 0;
    for (const char16_t c : t) any |= c;
    if (any < 0x80) {
        out.resize(t.size());
        for (std::size_t i = 0; i < t.size(); ++i) out[i] = static_cast<char>(t[i]);
        return;
    }
    for (std::size_t i = 0; i < t.size(); ++i) {
        const char16_t c = t[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= t.size() || t[i + 1] < 0xDC00 || t[i + 1] > 0xDFFF) return;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return;
        }
    }
    out = base::utf16_to_utf8(t);
}

// The lower-case form of a domain into `out` (the room reused for ASCII names).
void lower_into(std::string_view name, std::string& out) {
    for (const char c : name)
        if (static_cast<unsigned char>(c) >= 0x80) {
            out = base::unicode_lower(name);
            return;
        }
    out.resize(name.size());
    for (std::size_t i = 0; i < name.size(); ++i) {
        const char c = name[i];
        out[i] = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    }
}

// Calls `visit` with each address piece of a QueryResults text (see result_addresses).
template <class Visit>
void for_each_result_address(std::string_view results, Visit&& visit) {
    std::size_t pos = 0;
    while (pos <= results.size()) {
        const std::size_t end = std::min(results.find(';', pos), results.size());
        std::string_view piece = trim_white_space(results.substr(pos, end - pos));
        pos = end + 1;
        if (piece.empty() || piece.starts_with("type:")) continue;
        if (piece.starts_with("::ffff:")) piece.remove_prefix(7);
        visit(piece);
    }
}

using base::OrderedJson;

// Adds `key` to a sorted vector without repeats.
template <class T, class Key>
void insert_sorted(std::vector<T>& items, const Key& key) {
    const auto at = std::lower_bound(items.begin(), items.end(), key);
    if (at == items.end() || *at != key) items.emplace(at, key);
}

// Objects and arrays made with their final room, filled with emplace_back: no search for
// a member that cannot be there yet and no regrowth.
OrderedJson object_of(std::size_t members) {
    OrderedJson j(OrderedJson::value_t::object);
    j.get_ref<OrderedJson::object_t&>().reserve(members);
    return j;
}
OrderedJson array_of(std::size_t items) {
    OrderedJson j(OrderedJson::value_t::array);
    j.get_ref<OrderedJson::array_t&>().reserve(items);
    return j;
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

void read_dns_events(std::uint64_t cursor, const std::function<void(const DnsEvent&)>& visit) {
    const EVT_HANDLE query = platform::EvtQuery(EVT_HANDLE{}, kDnsChannel, query_text(cursor),
                                                platform::EvtQueryChannelPath | platform::EvtQueryForwardDirection);
    if (!query) return;
    const EVT_HANDLE context = platform::EvtCreateRenderContext(
        {"Event/System/EventRecordID", "Event/System/TimeCreated/@SystemTime", "Event/System/Execution/@ProcessID",
         "Event/EventData/Data[@Name='QueryName']", "Event/EventData/Data[@Name='QueryStatus']",
         "Event/EventData/Data[@Name='QueryResults']"},
        platform::EvtRenderContextValues);
    if (!context) {
        platform::EvtClose(query);
        return;
    }
    DWORD buffer = kFirstRenderBuffer;  // grows once for the rest of the call when an event needs more
    std::vector<EVT_HANDLE> events;
    std::vector<EVT_VARIANT> values;
    DnsEvent e;  // one for the whole read, so its texts keep their room
    while (platform::EvtNext(query, kEventsPerRead, events, 0, 0)) {
        for (EVT_HANDLE event : events) {
            DWORD used = 0, count = 0;
            DWORD rc =
                platform::EvtRender(context, event, platform::EvtRenderEventValues, buffer, values, &used, &count);
            if (rc == platform::ERROR_INSUFFICIENT_BUFFER && used > buffer) {
                buffer = used / 8 * 8 + 8;
                rc = platform::EvtRender(context, event, platform::EvtRenderEventValues, buffer, values, &used, &count);
            }
            platform::EvtClose(event);
            if (rc == static_cast<DWORD>(platform::ERROR_SUCCESS) && count >= 6 && values.size() >= 6) {
                e.record_id = values[0].number;
                e.time = static_cast<std::int64_t>(values[1].number / 10000) - kFileTimeOf1970Ms;
                e.pid = u32_of(values[2]);
                text_into(values[3], e.name);
                e.status = u32_of(values[4]);
                text_into(values[5], e.results);
                visit(e);
            }
        }
        events.clear();
    }
    platform::EvtClose(context);
    platform::EvtClose(query);
}

std::vector<std::string> result_addresses(std::string_view results) {
    std::vector<std::string> out;
    for_each_result_address(results, [&](std::string_view a) { out.emplace_back(a); });
    return out;
}

void fold_dns_event(DnsLogState& state, const DnsEvent& e, DnsFoldPass& pass) {
    state.cursor = std::max(state.cursor, e.record_id);
    std::string_view name = e.name;
    while (!name.empty() && name.back() == '.') name.remove_suffix(1);
    if (name.empty()) return;
    lower_into(name, pass.domain);
    auto at = state.domains.find(pass.domain);
    if (at == state.domains.end()) at = state.domains.emplace(pass.domain, DomainRec{}).first;
    const std::string& domain = at->first;
    DomainRec& rec = at->second;
    for_each_result_address(e.results, [&](std::string_view a) {
        if (auto ip = state.ip_domains.find(a); ip != state.ip_domains.end()) {
            if (ip->second.first != domain) ip->second.first = domain;
            ip->second.second = e.time;
        } else {
            state.ip_domains.emplace(std::string(a), std::make_pair(domain, e.time));
        }
        insert_sorted(rec.ips, a);
    });
    ++rec.hits;
    rec.last = std::max(rec.last, e.time);
    insert_sorted(rec.procs, e.pid);
    if (e.status == 0) rec.failed = false;
    // The creation time is read, and the process named, once per process and read.
    auto [it, fresh] = pass.created.try_emplace(e.pid);
    if (fresh) {
        it->second = platform::process_creation_time(e.pid);
        (void)process_info(state.proc_names, e.pid, it->second);
    }
}

void prune_netlog(DnsLogState& state, std::int64_t now_ms) {
    const std::int64_t oldest = now_ms - kNetlogKeepMs;
    std::erase_if(state.domains, [&](const auto& d) { return d.second.last < oldest; });
    std::erase_if(state.ip_domains, [&](const auto& a) { return a.second.second < oldest; });
}

namespace {

void append_proc(std::string& out, const ProcInfo& info) {
    out += "{\"name\":";
    base::json_append_string(out, info.name);
    out += ",\"exe\":";
    base::json_append_string(out, info.exe);
    out += '}';
}

}  // namespace

void append_domain_rows(std::string& out, const DnsLogState& state, std::int64_t since) {
    using Entry = std::pair<const std::string, DomainRec>;
    std::vector<const Entry*> picked;
    picked.reserve(state.domains.size());
    for (const Entry& d : state.domains)
        if (d.second.last >= since) picked.push_back(&d);
    // Newest first; domains of the same time by name.
    std::sort(picked.begin(), picked.end(), [](const Entry* a, const Entry* b) {
        if (a->second.last != b->second.last) return a->second.last > b->second.last;
        return a->first < b->first;
    });
    // Written as text: a reply of many rows built as a tree of JSON values first would cost
    // several allocations a row, and their memory, only to be written out at once. The room
    // is taken once, a little more than the rows need: pages never written cost nothing, and
    // a text that grows by doubling copies itself and touches new memory each time.
    std::size_t room = 2;
    for (const Entry* d : picked)
        room += 96 + d->first.size() + 24 * d->second.ips.size() + 128 * d->second.procs.size();
    out.reserve(out.size() + room);
    // A process's text is written once per call: the domains' rows name the same few
    // processes over and over. Null: ended, or never named.
    struct Proc {
        const ProcInfo* info = nullptr;
        std::string text;
    };
    std::unordered_map<DWORD, Proc> procs_of;
    const auto proc = [&](DWORD pid) -> const Proc& {
        auto [at, fresh] = procs_of.try_emplace(pid);
        if (fresh) {
            const auto it = state.proc_names.entries.find(pid);
            if (it != state.proc_names.entries.end() && !(it->second.info.exe.empty() && pid != 4)) {
                at->second.info = &it->second.info;
                append_proc(at->second.text, it->second.info);
            }
        }
        return at->second;
    };
    out += '[';
    std::vector<const std::string*> names;
    for (const Entry* d : picked) {
        const DomainRec& rec = d->second;
        if (out.back() != '[') out += ',';
        out += "{\"last\":";
        out += std::to_string(rec.last);
        out += ",\"domain\":";
        base::json_append_string(out, d->first);
        out += ",\"procs\":[";
        names.clear();
        std::size_t gone = 0;
        bool first = true;
        for (const DWORD pid : rec.procs) {
            const Proc& p = proc(pid);
            if (!p.info) {
                ++gone;
                continue;
            }
            const std::string& name = p.info->name;
            if (std::find_if(names.begin(), names.end(), [&](const std::string* n) { return *n == name; }) !=
                names.end())
                continue;
            names.push_back(&name);
            if (!first) out += ',';
            first = false;
            out += p.text;
        }
        if (gone > 0) {
            if (!first) out += ',';
            append_proc(out, ProcInfo{gone == 1 ? "завершён" : "завершённые ×" + std::to_string(gone), ""});
        }
        out += "],\"ips\":[";
        first = true;
        for (const std::string& ip : rec.ips) {
            if (!first) out += ',';
            first = false;
            base::json_append_string(out, ip);
        }
        out += "],\"hits\":";
        out += std::to_string(rec.hits);
        out += rec.failed ? ",\"failed\":true}" : ",\"failed\":false}";
    }
    out += ']';
}

base::OrderedJson connection_rows(DnsLogState& state, const std::vector<TcpConn>& conns,
                                  const std::optional<std::string>& vpn_ip) {
    // Each process is named once per call (which also tells the cache of it for the domain
    // rows); its rows point at that.
    struct Who {
        ProcInfo proc;
        std::string sort_name;
    };
    struct Row {
        const Who* who;
        DWORD pid;
        const std::string* domain;
        const TcpConn* conn;
        const char* route;
        std::uint32_t count;
    };
    struct Key {
        std::string_view remote;
        DWORD pid;
        std::uint16_t port;
        bool operator==(const Key&) const = default;
    };
    struct KeyHash {
        std::size_t operator()(const Key& k) const {
            return std::hash<std::string_view>()(k.remote) ^ (std::size_t(k.pid) * 0x9E3779B97F4A7C15ull) ^
                   (std::size_t(k.port) << 17);
        }
    };
    std::unordered_map<DWORD, Who> who_of;
    std::unordered_map<Key, std::size_t, KeyHash> row_of;
    row_of.reserve(conns.size());
    std::vector<Row> rows;
    rows.reserve(conns.size());
    for (const TcpConn& c : conns) {
        auto [w, fresh_pid] = who_of.try_emplace(c.pid);
        if (fresh_pid) {
            w->second.proc = process_info(state.proc_names, c.pid, platform::process_creation_time(c.pid));
            w->second.sort_name = base::unicode_lower(w->second.proc.name);
        }
        auto [at, fresh] = row_of.try_emplace(Key{c.remote, c.pid, c.port}, rows.size());
        if (!fresh) {
            ++rows[at->second].count;
            continue;
        }
        const char* route = (vpn_ip && c.local == *vpn_ip) ? "vpn" : is_local_ip(c.remote) ? "lan" : "direct";
        auto d = state.ip_domains.find(c.remote);
        const std::string* domain = d == state.ip_domains.end() ? nullptr : &d->second.first;
        rows.push_back(Row{&w->second, c.pid, domain, &c, route, 1});
    }
    std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
        if (a.who != b.who && a.who->sort_name != b.who->sort_name) return a.who->sort_name < b.who->sort_name;
        return a.conn->remote < b.conn->remote;
    });
    OrderedJson out = array_of(rows.size());
    auto& items = out.get_ref<OrderedJson::array_t&>();
    for (const Row& r : rows) {
        OrderedJson& j = items.emplace_back(object_of(7));
        auto& o = j.get_ref<OrderedJson::object_t&>();
        o.emplace_back("proc", proc_info_json(r.who->proc));
        o.emplace_back("pid", r.pid);
        o.emplace_back("domain", r.domain ? OrderedJson(*r.domain) : OrderedJson(nullptr));
        o.emplace_back("remote", r.conn->remote);
        o.emplace_back("port", r.conn->port);
        o.emplace_back("route", r.route);
        o.emplace_back("count", r.count);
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

std::string read_dns_log(std::uint32_t minutes) { return read_dns_log(minutes, system_now_ms()); }

std::string read_dns_log(std::uint32_t minutes, std::int64_t now_ms) {
    minutes = std::clamp<std::uint32_t>(minutes, 1, 60);
    // One call at a time from here to the reply: the table and the process names included,
    // so a second call waits and then reads only what this one left unread.
    return dns_state().with([&](DnsLogState& state) {
        DnsFoldPass pass;
        read_dns_events(state.cursor, [&](const DnsEvent& e) { fold_dns_event(state, e, pass); });
        prune_netlog(state, now_ms);
        std::string reply =
            dns_log_enabled() ? R"({"dns_enabled":true,"minutes":)" : R"({"dns_enabled":false,"minutes":)";
        reply += std::to_string(minutes);
        reply += R"(,"domains":)";
        append_domain_rows(reply, state, now_ms - static_cast<std::int64_t>(minutes) * 60000);
        const std::optional<std::string> vpn_ip = vpn_address();
        reply += R"(,"conns":)";
        reply += connection_rows(state, list_tcp_connections(), vpn_ip)
                     .dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
        reply += '}';
        return reply;
    });
}

DnsLogState netlog_state_for_tests() { return dns_state().get(); }

}  // namespace kelvane::netlog
