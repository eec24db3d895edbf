#include "netlog/netlog_state.hpp"

namespace kelvane::netlog {

NetlogState& netlog_state() {
    static NetlogState* state = new NetlogState;  // worker threads may outlive main
    return *state;
}

void netlog_reset_for_tests() {
    NetlogState& s = netlog_state();
    s.dns.set(DnsLogState{});
    s.vpn_address_source.set(nullptr);
    for (auto& bytes : s.tcp_table_bytes) bytes = 0;
    s.elevated_runs.set(0);
}

}  // namespace kelvane::netlog
