#pragma once
// The network log's reader: the domains programs resolved (the DNS client's event log) and
// the connections of the moment with their process, domain and route. Every call reads
// only the events that are new since the previous one and answers from what it learnt.
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/json.hpp"
#include "monitors/connections.hpp"

namespace kelvane::monitors {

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
    std::set<std::uint32_t> procs;
    std::set<std::string> ips;
};

struct NetlogState {
    std::uint64_t cursor = 0;  // the highest EventRecordID seen
    std::map<std::string, DomainRec> domains;
    std::unordered_map<std::string, std::pair<std::string, std::int64_t>> ip_domains;  // address -> (domain, time)
    ProcNameCache proc_names;
};

// The events of the DNS channel after `cursor` of the last hour, oldest first; none when
// the channel cannot be queried.
std::vector<DnsEvent> read_dns_events(std::uint64_t cursor);

// The address pieces of a QueryResults text: split at ";", trimmed, without empty and
// "type:" pieces, a leading "::ffff:" removed.
std::vector<std::string> result_addresses(std::string_view results);

// Folds the events into the state in their order (oldest first).
void fold_dns_events(NetlogState& state, const std::vector<DnsEvent>& events);
// Forgets domains and addresses not reported since now - 1 h.
void prune_netlog(NetlogState& state, std::int64_t now_ms);
// The DomainRow of every domain last queried at or after `since`, newest first.
base::OrderedJson domain_rows(const NetlogState& state, std::int64_t since);
// The ConnRow of the connections, sorted by lower-cased process name, then remote.
base::OrderedJson connection_rows(NetlogState& state, const std::vector<TcpConn>& conns,
                                  const std::optional<std::string>& vpn_ip);
// Whether the DNS client's channel is enabled.
bool dns_log_enabled();

// The command's whole work: {dns_enabled, minutes, domains, conns}. `minutes` is clamped
// to 1..60.
base::OrderedJson read_dns_log(std::uint32_t minutes);
base::OrderedJson read_dns_log(std::uint32_t minutes, std::int64_t now_ms);

// The process's reader state, for tests: a copy, and back to the state of a fresh process.
NetlogState netlog_state_for_tests();
void netlog_reset_for_tests();

}  // namespace kelvane::monitors
