#pragma once
// A stand-in root of its own for one test, with helpers that write the TCP table fixture
// (/proc/net's format) and DNS client events, and the network log's state emptied.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "netlog/connections.hpp"
#include "netlog/dns_log.hpp"
#include "platform/process.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/net_control.hpp"
#include "platform/tcp_table.hpp"
#include "netlog/socket_support.hpp"

namespace kelvane::netlog::test {

namespace fs = std::filesystem;
namespace standin = platform::standin;

// One row of the fixture table. Linux states: 1 ESTABLISHED, 2 SYN_SENT, 6 TIME_WAIT, 10 LISTEN.
struct Row {
    // An address has to be filled in: an empty text does not parse and would be written as
    // "bad-address".
    std::string local;
    std::uint16_t local_port = 50000;
    std::string remote;
    std::uint16_t remote_port = 443;
    platform::DWORD pid = 0;
    unsigned state = 1;
};

class NetTest : public ::testing::Test {
protected:
    void SetUp() override {
        static std::atomic<int> counter{0};
        // The process id keeps test programs running side by side apart, and the counter keeps the
        // tests of one program apart: process 1234 uses kvnet1234-0, then kvnet1234-1.
        root_ = fs::temp_directory_path() /
                ("kvnet" + std::to_string(platform::GetCurrentProcessId()) + "-" + std::to_string(counter++));
        // Process ids recur, so a run that ended before TearDown may have left a directory of this
        // name.
        fs::remove_all(root_);
        fs::create_directories(root_);
        ::setenv("KELVANE_SIM_ROOT", root_.c_str(), 1);
        standin::reset(true);
        // These settings are made through free functions and are not members of the fixture, so a
        // value from an earlier test could otherwise carry over.
        standin::set_event_log_now(std::nullopt);
        standin::set_tcp_table_growth(platform::AF_INET, 0);
        standin::set_tcp_table_growth(platform::AF_INET6, 0);
        netlog_reset_for_tests();
        set_vpn_address_source(nullptr);
    }
    void TearDown() override {
        set_vpn_address_source(nullptr);
        standin::set_event_log_now(std::nullopt);
        fs::remove_all(root_);
    }

    // Writes the fixture table (IPv4 rows to "tcp", IPv6 rows to "tcp6", by the address form).
    void table(const std::vector<Row>& rows) {
        const fs::path dir = standin::tcp_fixture_dir();
        fs::create_directories(dir);
        // Opening truncates, so each call replaces the whole table, and an empty list leaves the
        // headers alone. The "owners" file holds the process ids, because the /proc/net format has
        // no column for them.
        std::ofstream v4(dir / "tcp"), v6(dir / "tcp6"), owners(dir / "owners");
        const char* head =
            "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n";
        v4 << head;
        v6 << head;
        int sl4 = 0, sl6 = 0;
        // One counter serves both families, since "owners" is a single file and an inode must name
        // one row in it. The first row gets 7001.
        std::uint64_t inode = 7000;
        for (const Row& r : rows) {
            char ports[32];
            // Ports are written as plain numbers in hex, without swapping bytes: 443 becomes 01BB
            // and 50000 becomes C350.
            std::snprintf(ports, sizeof ports, "%04X", r.local_port);
            const std::string local = proc_hex_address(r.local) + ":" + ports;
            std::snprintf(ports, sizeof ports, "%04X", r.remote_port);
            const std::string remote = proc_hex_address(r.remote) + ":" + ports;
            char state[8];
            std::snprintf(state, sizeof state, "%02X", r.state);
            // The local address alone picks the file, so both addresses of a row should be of one
            // family.
            const bool six = r.local.find(':') != std::string::npos;
            std::ofstream& out = six ? v6 : v4;
            out << "   " << (six ? sl6++ : sl4++) << ": " << local << " " << remote << " " << state
                << " 00000000:00000000 00:00000000 00000000  1000        0 " << ++inode
                << " 1 0000000000000000 20 4 30 10 -1\n";
            // This must follow the row above, which advanced the inode, so that both files carry
            // the same number.
            owners << inode << " " << r.pid << "\n";
        }
    }
    // A process of another program with its path and creation time.
    void process(platform::DWORD pid, const std::string& exe, std::uint64_t created = 1) {
        standin::add_foreign_process(pid, exe, created);
    }
    // A null name, status or result leaves that field out of the event altogether, which is how a
    // test makes an incomplete event. The JSON parameters also let a test pass a value of an
    // unexpected type.
    void dns_event(std::uint64_t record_id, std::int64_t time_ms, nlohmann::json pid, nlohmann::json name,
                   nlohmann::json status = 0u, nlohmann::json results = "") {
        nlohmann::json data = nlohmann::json::object();
        if (!name.is_null()) data["QueryName"] = name;
        if (!status.is_null()) data["QueryStatus"] = status;
        if (!results.is_null()) data["QueryResults"] = results;
        standin::append_event(
            kDnsChannel,
            {{"record_id", record_id}, {"event_id", 3008u}, {"time_ms", time_ms}, {"pid", pid}, {"data", data}});
    }

    fs::path root_;
};

}  // namespace kelvane::netlog::test
