#pragma once
// Every process-wide value of the network log in one place, each behind its own lock, with
// one reset for tests (netlog_reset_for_tests). Private to src/netlog.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/guarded.hpp"
#include "netlog/dns_log.hpp"
#include "platform/types.hpp"

namespace kelvane::netlog {

struct NetlogState {
    // The DNS log reader's cursor, tables and process names; one read at a time holds it.
    base::Guarded<DnsLogState> dns;
    // The tunnel's address while the VPN adapter is up (set by core at start-up).
    base::Guarded<std::function<std::optional<std::string>()>> vpn_address_source;
    // The bytes the last listing's IPv4 and IPv6 tables took; 0 before the first.
    std::atomic<platform::DWORD> tcp_table_bytes[2] = {0, 0};
    // Elevated runs waiting for their program (a consent prompt may stay open for ever).
    base::Guarded<std::size_t> elevated_runs;
    // Numbers the block-script runs' answer folders.
    std::atomic<std::uint64_t> answer_folders{0};
};

NetlogState& netlog_state();

}  // namespace kelvane::netlog
