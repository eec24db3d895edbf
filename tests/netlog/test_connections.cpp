// The connection table over the stand-in's fixture and real /proc tables, process naming
// through the cache, and the net_connections command.
#include "command/command_table.hpp"
#include "netlog/app_connections.hpp"
#include "platform/process_times.hpp"
#include "platform/tcp_table.hpp"
#include "netlog/net_fixture.hpp"

namespace kelvane::netlog::test {
namespace {

using platform::DWORD;

TEST_F(NetTest, TableKeepsEstablishedRowsWithoutLoopbackIpv4First) {
    table({
        {"2001:db8::10", 50000, "2001:db8::5", 443, 11},
        {"192.168.1.5", 50001, "203.0.113.9", 443, 10},
        {"192.168.1.5", 50002, "127.0.0.2", 8080, 10},      // loopback remote
        {"192.168.1.5", 50003, "203.0.113.9", 80, 10, 10},  // LISTEN
        {"192.168.1.5", 50004, "203.0.113.9", 80, 10, 6},   // TIME_WAIT
        {"192.168.1.5", 50005, "203.0.113.9", 80, 10, 2},   // SYN_SENT
        {"::ffff:192.168.1.5", 50006, "::ffff:192.0.2.1", 8443, 12},
        {"::1", 50007, "::1", 443, 12},
        {"::ffff:127.0.0.1", 50008, "::ffff:127.0.0.1", 443, 12},
        {"fe80::1", 50009, "fe80::2", 22, 13},
        {"192.168.1.5", 50010, "203.0.113.9", 443, 10},  // a second, identical row
    });
    EXPECT_EQ(list_tcp_connections(), (std::vector<TcpConn>{
                                          {"192.168.1.5", "203.0.113.9", 10, 443},
                                          {"192.168.1.5", "203.0.113.9", 10, 443},
                                          {"2001:db8::10", "2001:db8::5", 11, 443},
                                          {"192.168.1.5", "192.0.2.1", 12, 8443},
                                          {"fe80::1", "fe80::2", 13, 22},
                                      }));
}

TEST_F(NetTest, TableThatGrowsIsReadAgainUpToThreeTimes) {
    table({{"192.168.1.5", 50001, "203.0.113.9", 443, 10}, {"2001:db8::10", 50000, "2001:db8::5", 443, 11}});
    // Two more growths leave room for the third read.
    standin::set_tcp_table_growth(platform::AF_INET, 2);
    EXPECT_EQ(list_tcp_connections().size(), 2u);
    // Three growths: the IPv4 table has no rows this time, the IPv6 table is still read.
    standin::set_tcp_table_growth(platform::AF_INET, 3);
    EXPECT_EQ(list_tcp_connections(), (std::vector<TcpConn>{{"2001:db8::10", "2001:db8::5", 11, 443}}));
    EXPECT_EQ(list_tcp_connections().size(), 2u);
}

TEST_F(NetTest, MissingTablesGiveNoRows) {
    std::filesystem::create_directories(standin::tcp_fixture_dir());
    EXPECT_TRUE(list_tcp_connections().empty());
}

// A fixture rewritten at once with as many bytes (another owner, another remote, another
// state) is read as it now is, not as it was at the last listing.
TEST_F(NetTest, FixtureRewrittenWithAsManyBytesIsReadAfresh) {
    table({{"192.168.1.5", 50001, "203.0.113.9", 443, 10}});
    EXPECT_EQ(list_tcp_connections(), (std::vector<TcpConn>{{"192.168.1.5", "203.0.113.9", 10, 443}}));
    const std::pair<std::vector<Row>, std::vector<TcpConn>> cases[] = {
        {{{"192.168.1.5", 50001, "203.0.113.9", 443, 11}}, {{"192.168.1.5", "203.0.113.9", 11, 443}}},
        {{{"192.168.1.5", 50001, "203.0.113.8", 443, 11}}, {{"192.168.1.5", "203.0.113.8", 11, 443}}},
        {{{"192.168.1.5", 50001, "203.0.113.8", 443, 11, 10}}, {}},
    };
    for (const auto& [rows, want] : cases) {
        table(rows);
        EXPECT_EQ(list_tcp_connections(), want);
    }
}

// The owner of this process's established loopback connection to `port` in the raw IPv4
// table, or nothing when the table has no such row.
std::optional<DWORD> raw_owner(std::uint16_t port) {
    DWORD size = 0;
    if (platform::GetExtendedTcpTable(nullptr, &size, false, platform::AF_INET, platform::TCP_TABLE_OWNER_PID_ALL, 0) !=
        static_cast<DWORD>(platform::ERROR_INSUFFICIENT_BUFFER))
        return std::nullopt;
    std::vector<std::uint8_t> buffer(size + 4096);
    DWORD room = static_cast<DWORD>(buffer.size());
    if (platform::GetExtendedTcpTable(buffer.data(), &room, false, platform::AF_INET, platform::TCP_TABLE_OWNER_PID_ALL,
                                      0) != platform::NO_ERROR)
        return std::nullopt;
    platform::MIB_TCPTABLE_OWNER_PID head;
    std::memcpy(&head.dwNumEntries, buffer.data(), 4);
    for (DWORD i = 0; i < head.dwNumEntries; ++i) {
        platform::MIB_TCPROW_OWNER_PID row;
        std::memcpy(&row, buffer.data() + 4 + i * sizeof row, sizeof row);
        const std::uint8_t* remote = reinterpret_cast<const std::uint8_t*>(&row.dwRemoteAddr);
        if (row.dwState == platform::MIB_TCP_STATE_ESTAB && platform::port_from_network(row.dwRemotePort) == port &&
            remote[0] == 127 && remote[3] == 1)
            return row.dwOwningPid;
    }
    return std::nullopt;
}

// Without a fixture the stand-in reads the machine's own tables: a loopback connection of
// this process shows in the raw table with this process as owner, and is left out of the list.
TEST_F(NetTest, RealTableOwnsOurLoopbackConnectionAndTheListDropsIt) {
    LoopbackPair pair;
    ASSERT_TRUE(pair.ok());
    EXPECT_EQ(raw_owner(pair.port()), platform::GetCurrentProcessId());
    for (const auto& c : list_tcp_connections()) EXPECT_FALSE(c.remote.starts_with("127.")) << c.remote;
}

// A socket keeps the owner found when it was first seen while it stays in the table, even
// once only a child of that process holds it; a new socket's owner is found; a socket that
// left the table leaves the kept owners.
TEST_F(NetTest, RealTableKeepsAnOwnerWhileTheSocketLives) {
    const DWORD self = platform::GetCurrentProcessId();
    auto pair = std::make_unique<LoopbackPair>();
    ASSERT_TRUE(pair->ok());
    const std::uint16_t port = pair->port();
    const std::uint64_t inode = pair->client_inode();
    ASSERT_NE(inode, 0u);
    EXPECT_EQ(standin::live_tcp_owner(inode), std::nullopt);
    EXPECT_EQ(raw_owner(port), self);
    EXPECT_EQ(standin::live_tcp_owner(inode), self);
    {
        SocketHolder child(*pair);
        ASSERT_TRUE(child.ok());
        pair.reset();  // only the child holds the connection now
        EXPECT_EQ(raw_owner(port), self);
        LoopbackPair second;
        ASSERT_TRUE(second.ok());
        EXPECT_EQ(raw_owner(second.port()), self);
        EXPECT_EQ(standin::live_tcp_owner(inode), self);
    }
    // The child has ended: the connection is closed and its socket gone from the table.
    (void)list_tcp_connections();
    EXPECT_EQ(standin::live_tcp_owner(inode), std::nullopt);
}

// After the first listing the table is read without asking for its size first, into the
// room the last one took: a table that grew well beyond it is still read whole.
TEST_F(NetTest, TableMuchLargerThanTheLastListingIsReadWhole) {
    table({{"192.168.1.5", 50001, "203.0.113.9", 443, 10}});
    ASSERT_EQ(list_tcp_connections().size(), 1u);
    std::vector<Row> rows;
    for (std::uint16_t i = 0; i < 300; ++i)
        rows.push_back({"192.168.1.5", static_cast<std::uint16_t>(40000 + i), "203.0.113.9", 443, 10});
    table(rows);
    EXPECT_EQ(list_tcp_connections().size(), 300u);
    table({});
    EXPECT_TRUE(list_tcp_connections().empty());
}

// ---- process names ----

TEST_F(NetTest, ProcessNamesFromPathsAndPlaceholders) {
    process(101, "C:\\Apps\\App.EXE");
    process(102, "C:\\Apps\\.exe");
    process(103, "C:\\Program Files\\Browser\\browser.exe");
    process(104, "C:\\Apps\\exe");
    standin::add_foreign_process(105, "C:\\Apps\\locked.exe", 1, true);
    ProcNameCache cache;
    struct Case {
        DWORD pid;
        ProcInfo info;
    } cases[] = {
        {101, {"App.EXE", "C:\\Apps\\App.EXE"}},
        {102, {"", "C:\\Apps\\.exe"}},
        {103, {"browser", "C:\\Program Files\\Browser\\browser.exe"}},
        {104, {"exe", "C:\\Apps\\exe"}},
        {105, {"pid 105", ""}},
        {4, {"System", ""}},
        {0, {"pid 0", ""}},
        {4000000, {"pid 4000000", ""}},
    };
    for (const auto& c : cases) EXPECT_EQ(process_info(cache, c.pid), c.info) << c.pid;
}

TEST_F(NetTest, CacheKeepsAnAnswerWhileTheProcessIsTheSame) {
    standin::add_foreign_process(200, "C:\\Apps\\locked.exe", 0, true);
    ProcNameCache cache;
    EXPECT_EQ(process_info(cache, 200).name, "pid 200");
    // The same process, still without a creation time: the first answer stands.
    standin::add_foreign_process(200, "C:\\Apps\\locked.exe", 0, false);
    EXPECT_EQ(process_info(cache, 200).name, "pid 200");
    process(201, "C:\\Apps\\first.exe", 5000);
    EXPECT_EQ(process_info(cache, 201).name, "first");
    standin::remove_foreign_process(201);
    process(201, "C:\\Apps\\first-renamed.exe", 5000);  // same run of the program
    EXPECT_EQ(process_info(cache, 201).name, "first");
}

// A process id that the system hands to a new program must not keep the ended program's
// name and path (its path could otherwise be taken as the target of a block).
TEST_F(NetTest, ReusedProcessIdIsNamedAfterTheNewProgram) {
    process(300, "C:\\Apps\\old.exe", 1000);
    ProcNameCache cache;
    EXPECT_EQ(process_info(cache, 300), (ProcInfo{"old", "C:\\Apps\\old.exe"}));
    process(300, "C:\\Windows\\new.exe", 2000);
    EXPECT_EQ(process_info(cache, 300), (ProcInfo{"new", "C:\\Windows\\new.exe"}));
    standin::remove_foreign_process(300);
    EXPECT_EQ(process_info(cache, 300).name, "pid 300");  // ended: no creation time any more
    EXPECT_EQ(cache.entries.size(), 1u);
}

TEST_F(NetTest, CacheOfMoreThan4000EntriesIsEmptiedAtTheNextLookup) {
    ProcNameCache cache;
    for (DWORD pid = 10000; pid < 14000; ++pid) (void)process_info(cache, pid, std::nullopt);
    ASSERT_EQ(cache.entries.size(), 4000u);
    (void)process_info(cache, 10000, std::nullopt);  // exactly 4000: kept
    EXPECT_EQ(cache.entries.size(), 4000u);
    (void)process_info(cache, 20000, std::nullopt);
    EXPECT_EQ(cache.entries.size(), 4001u);
    (void)process_info(cache, 10001, std::nullopt);
    EXPECT_EQ(cache.entries.size(), 1u);
    EXPECT_TRUE(cache.entries.contains(10001));
}

TEST_F(NetTest, RealProcessesHaveAStableCreationTime) {
    const auto self = platform::process_creation_time(platform::GetCurrentProcessId());
    ASSERT_TRUE(self.has_value());
    EXPECT_EQ(platform::process_creation_time(platform::GetCurrentProcessId()), self);
    // After 2020 and not in the future, as a FILETIME count.
    EXPECT_GT(*self, 132223104000000000ull);
    EXPECT_LT(*self, 116444736000000000ull + static_cast<std::uint64_t>(std::time(nullptr) + 60) * 10000000ull);
    EXPECT_EQ(platform::process_creation_time(0x7FFFFFF0), std::nullopt);
}

// ---- the command ----

base::OrderedJson call(const std::string& command, const nlohmann::json& args = nlohmann::json::object()) {
    command::CommandTable table;
    register_connection_commands(table);
    const auto* entry = table.find(command);
    EXPECT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, command::CommandMode::TaskPool);
    shell::Request r("bar-0", command, args.dump(), shell::Responder());
    auto bound = entry->bind(shell::ShellHandle(), r);
    EXPECT_TRUE(bound.has_value()) << (bound ? "" : bound.error());
    auto result = (*bound)();
    EXPECT_TRUE(result.has_value());
    return std::get<base::OrderedJson>(*result);
}

TEST_F(NetTest, NetConnectionsReplyInItsKeyOrder) {
    process(10, "C:\\Apps\\browser.exe");
    table({
        {"10.8.0.2", 50000, "203.0.113.9", 443, 10},
        {"192.168.1.5", 50001, "203.0.113.9", 443, 10},
        {"2001:db8::10", 50002, "2001:db8::5", 443, 1234},
        {"192.168.1.5", 50003, "127.0.0.1", 443, 10},
    });
    set_vpn_address_source([] { return std::optional<std::string>("10.8.0.2"); });
    EXPECT_EQ(call("net_connections").dump(),
              R"({"apps":[{"name":"browser","exe":"C:\\Apps\\browser.exe","pid":10,"count":2,"vpn":1,)"
              R"("remotes":["203.0.113.9:443"]},{"name":"PID 1234","exe":"","pid":1234,"count":1,"vpn":0,)"
              R"("remotes":["[2001:db8::5]:443"]}],"total":3,"vpn_ip":"10.8.0.2"})");
    set_vpn_address_source(nullptr);
    table({});
    EXPECT_EQ(call("net_connections").dump(), R"({"apps":[],"total":0,"vpn_ip":null})");
}

}  // namespace
}  // namespace kelvane::netlog::test
