#pragma once
// The network log's reader: the domains programs resolved (the DNS client's event log) and
// the connections of the moment with their process, domain and route. Every call reads
// only the events that are new since the previous one and answers from what it learnt.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "netlog/connections.hpp"

namespace kelvane::netlog {

inline constexpr std::string_view kDnsChannel = "Microsoft-Windows-DNS-Client/Operational";
inline constexpr std::int64_t kNetlogKeepMs = 3600000;  // what the log remembers: one hour

struct DnsEvent {
    std::uint64_t record_id = 0;
    std::int64_t time = 0;  // ms since 1970
    std::uint32_t pid = 0;
    std::string name;  // QueryName
    std::uint32_t status = 0;
    std::string results;  // QueryResults
};

struct DomainRec {
    std::int64_t last = 0;
    std::uint32_t hits = 0;
    bool failed = true;  // until one query succeeded
    // Sorted and without repeats. A domain has few of each: a sorted vector keeps them in
    // one block instead of a tree node apiece.
    std::vector<std::uint32_t> procs;
    std::vector<std::string> ips;
};

// Hashes a text by its bytes, so a lookup by string_view makes no string.
struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
};

struct DnsLogState {
    std::uint64_t cursor = 0;  // the highest EventRecordID seen
    std::unordered_map<std::string, DomainRec, TextHash, std::equal_to<>> domains;
    std::unordered_map<std::string, std::pair<std::string, std::int64_t>, TextHash, std::equal_to<>>
        ip_domains;  // address -> (domain, time)
    ProcNameCache proc_names;
};

// Calls `visit` with each event of the DNS channel after `cursor` of the last hour, oldest
// first; with none when the channel cannot be queried. The event lives for the call only.
void read_dns_events(std::uint64_t cursor, const std::function<void(const DnsEvent&)>& visit);

// The address pieces of a QueryResults text: split at ";", trimmed, without empty and
// "type:" pieces, a leading "::ffff:" removed.
std::vector<std::string> result_addresses(std::string_view results);

// What one read folds into the state once per process and the room it reuses.
struct DnsFoldPass {
    std::unordered_map<platform::DWORD, std::optional<std::uint64_t>> created;  // creation times
    std::string domain;
};
// Folds one event into the state; a read folds its events in their order (oldest first).
void fold_dns_event(DnsLogState& state, const DnsEvent& event, DnsFoldPass& pass);
// Forgets domains and addresses not reported since now - 1 h.
void prune_netlog(DnsLogState& state, std::int64_t now_ms);
// The DomainRow of every domain last queried at or after `since`, newest first, as a JSON
// array appended to `out`.
void append_domain_rows(std::string& out, const DnsLogState& state, std::int64_t since);
// The ConnRow of the connections, sorted by lower-cased process name, then remote.
base::OrderedJson connection_rows(DnsLogState& state, const std::vector<TcpConn>& conns,
                                  const std::optional<std::string>& vpn_ip);
// Whether the DNS client's channel is enabled.
bool dns_log_enabled();

// The command's whole work: {dns_enabled, minutes, domains, conns} as JSON text. `minutes`
// is clamped to 1..60.
std::string read_dns_log(std::uint32_t minutes);
std::string read_dns_log(std::uint32_t minutes, std::int64_t now_ms);

// The process's reader state, for tests: a copy, and back to the state of a fresh process
// (the whole netlog state: netlog_state.cpp).
DnsLogState netlog_state_for_tests();
void netlog_reset_for_tests();

}  // namespace kelvane::netlog
