// Address texts, the local-address test, lower-casing and the grouping of connections by
// application: pure functions.
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "netlog/app_connections.hpp"
#include "netlog/connections.hpp"
#include "netlog/dns_log.hpp"
#include "base/text.hpp"

namespace kelvane::netlog {
namespace {

// Splits each group into two bytes, high byte first, so 0x2001 becomes 20 01. At most eight groups
// fit in the array, and with fewer the rest stays zero.
std::array<std::uint8_t, 16> v6(std::initializer_list<std::uint16_t> groups) {
    std::array<std::uint8_t, 16> a{};
    std::size_t i = 0;
    for (auto g : groups) {
        a[i++] = static_cast<std::uint8_t>(g >> 8);
        a[i++] = static_cast<std::uint8_t>(g & 0xFF);
    }
    return a;
}

// The dotted form needs exactly five zero groups and then ffff. With that prefix c000 and 0201 are
// read as the bytes 192, 0, 2 and 1; with fffe or 0 in the sixth group the same tail stays in hex.
TEST(IpText, WritesCanonicalTextAndMappedAddressesAsIpv4) {
    struct Case {
        std::array<std::uint8_t, 16> address;
        const char* text;
    } cases[] = {
        {v6({0x2001, 0xdb8, 0, 0, 1, 0, 0, 1}), "2001:db8::1:0:0:1"},     // of equal runs the first
        {v6({0x2001, 0xdb8, 0, 1, 0, 0, 0, 1}), "2001:db8:0:1::1"},       // the longest run
        {v6({0x2001, 0xdb8, 0, 1, 1, 1, 1, 1}), "2001:db8:0:1:1:1:1:1"},  // one zero group stays "0"
        {v6({0, 0, 0, 0, 0, 0, 0, 1}), "::1"},
        {v6({0, 0, 0, 0, 0, 0, 0, 0}), "::"},
        {v6({0xfe80, 0, 0, 0, 0, 0, 0, 0}), "fe80::"},
        {v6({0xABCD, 0x00EF, 0, 0, 0, 0, 0, 0x0A0B}), "abcd:ef::a0b"},
        {v6({0, 0, 0, 0, 0, 0xffff, 0xc000, 0x0201}), "192.0.2.1"},
        {v6({0, 0, 0, 0, 0, 0xffff, 0x7f00, 0x0001}), "127.0.0.1"},
        {v6({0, 0, 0, 0, 0, 0xfffe, 0xc000, 0x0201}), "::fffe:c000:201"},  // not mapped
        {v6({0, 0, 0, 0, 0, 0, 0xc000, 0x0201}), "::c000:201"},            // IPv4-compatible form is not kept
    };
    for (const auto& c : cases) EXPECT_EQ(ip_text(c.address), c.text);
}

// Most pairs sit on both sides of a range's border: 172.16 to 172.31 is private while 172.15 and
// 172.32 are not, and link-local runs from fe80 to febf, so fec0 is outside. The text must be an
// address from its first to its last character. A port, brackets, a zone index, a space at either
// end or a leading zero in a part makes the answer false, as does a malformed text, and none of
// them is an error.
TEST(IsLocalIp, KnowsPrivateLoopbackAndLinkLocalRangesOfWholeTexts) {
    const std::map<std::string, bool> cases = {
        {"10.0.0.1", true},
        {"10.255.255.255", true},
        {"172.16.0.1", true},
        {"172.31.255.255", true},
        {"172.32.0.1", false},
        {"172.15.255.255", false},
        {"192.168.1.1", true},
        {"192.169.0.1", false},
        {"127.0.0.2", true},
        {"169.254.10.1", true},
        {"169.253.0.1", false},
        {"8.8.8.8", false},
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"fe80::1", true},
        {"febf::1", true},
        {"fec0::1", false},
        {"fd12::1", true},
        {"fc00::", true},
        {"FD12::1", true},
        {"2001:db8::1", false},
        {"::", false},
        {"::ffff:10.0.0.1", false},  // mapped texts are judged as IPv6
        {"::ffff:127.0.0.1", false},
        {"fe80::1%3", false},  // zone index
        {"[::1]", false},
        {"10.0.0.1:80", false},
        {" 10.0.0.1", false},
        {"10.0.0.1 ", false},
        {"010.0.0.1", false},
        {"10.0.0", false},
        {"10.0.0.1.1", false},
        {"256.0.0.1", false},
        {"localhost", false},
        {"", false},
        {"fe80:::1", false},
        {"fe80::1::2", false},
        {"1:2:3:4:5:6:7:8:9", false},
        {"fe80::12345", false},
        {"fe80:", false},
        {"::ffff:10.0.0", false},
        {"fe80::192.168.0.1", true},
    };
    // The quotes in the message make the empty text and the texts with outer spaces visible.
    for (const auto& [text, local] : cases) EXPECT_EQ(is_local_ip(text), local) << "'" << text << "'";
}

TEST(UnicodeLower, MapsEveryScriptAndKeepsBrokenBytes) {
    const std::map<std::string, std::string> cases = {
        {"Example.COM", "example.com"},
        {"ПРИМЕР.РФ", "пример.рф"},
        {"ΑΘΗΝΑ", "αθηνα"},
        {"ÀÉÎÕÜ-Ÿ", "àéîõü-ÿ"},
        {"İstanbul", "i\xCC\x87stanbul"},
        {"ＡＢＣ", "ａｂｃ"},
        {"𐐀", "𐐨"},  // Deseret, outside the BMP
        {"a\xFF"
         "B",
         "a\xFF"
         "b"},
        {"", ""},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(base::unicode_lower(in), out) << in;
}

TEST(ResultAddresses, DropsTypePiecesBlanksAndTheMappedPrefix) {
    // The text is cut at semicolons and each piece is trimmed. The first piece goes because it
    // starts with "type:", and takes its host name with it. The tab before the third piece is
    // trimmed, its "::ffff:" is removed, and the empty pieces at the end add nothing.
    EXPECT_EQ(result_addresses("type:  5 edge.example.net; 93.184.216.34 ;\t::ffff:192.0.2.7;;  "),
              (std::vector<std::string>{"93.184.216.34", "192.0.2.7"}));
    // The no-break space and the ideographic space around the first address are trimmed like
    // ordinary ones.
    EXPECT_EQ(result_addresses("\u00a02001:db8::5\u3000;::FFFF:10.0.0.1"),
              (std::vector<std::string>{"2001:db8::5", "::FFFF:10.0.0.1"}));  // the prefix only in lower case
    EXPECT_TRUE(result_addresses("").empty());
    EXPECT_TRUE(result_addresses("type: 65;").empty());
}

// ---- grouping by application ----

using Paths = std::map<platform::DWORD, std::string>;

// Runs the grouping with a map in place of the system's path lookup. An id that is not in the map
// acts as a process whose path cannot be read. When asked is given, it counts the lookups made for
// each id.
std::vector<AppConns> group(const std::vector<TcpConn>& conns, const Paths& paths,
                            std::optional<std::string> vpn = std::nullopt,
                            std::map<platform::DWORD, int>* asked = nullptr) {
    return group_connections(conns, vpn, [&](platform::DWORD pid) -> std::optional<std::string> {
        if (asked) ++(*asked)[pid];
        auto it = paths.find(pid);
        if (it == paths.end()) return std::nullopt;
        return it->second;
    });
}

// The struct takes its fields in another order than these parameters, with the process id third
// and the port last.
TcpConn conn(platform::DWORD pid, std::string remote, std::uint16_t port = 443, std::string local = "192.168.1.5") {
    return TcpConn{std::move(local), std::move(remote), pid, port};
}

// Five connections put "a" first. The other two groups tie at three, and there the name decides,
// so "a-b" comes before "b" although its process appeared later.
TEST(GroupConnections, OrdersByCountThenNameBytes) {
    std::vector<TcpConn> conns;
    for (int i = 0; i < 3; ++i) conns.push_back(conn(1, "203.0.113.1"));
    for (int i = 0; i < 5; ++i) conns.push_back(conn(2, "203.0.113.2"));
    for (int i = 0; i < 3; ++i) conns.push_back(conn(3, "203.0.113.3"));
    const auto groups = group(conns, {{1, "C:\\bin\\b.exe"}, {2, "C:\\bin\\a.exe"}, {3, "C:\\bin\\a-b.exe"}});
    ASSERT_EQ(groups.size(), 3u);
    EXPECT_EQ(groups[0].name, "a");
    EXPECT_EQ(groups[0].count, 5u);
    EXPECT_EQ(groups[1].name, "a-b");
    EXPECT_EQ(groups[2].name, "b");
}

// Process 20 comes first in the list, so the group keeps its path and id, and the copy on drive D
// adds just its connection to the count. The folder plays no part in the grouping.
TEST(GroupConnections, SameFileNameJoinsOneGroupKeyedByItsFirstConnection) {
    const auto groups = group({conn(20, "203.0.113.1"), conn(10, "203.0.113.2"), conn(20, "203.0.113.3")},
                              {{10, "D:\\copy\\app.exe"}, {20, "C:\\Program Files\\app.exe"}});
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].name, "app");
    EXPECT_EQ(groups[0].exe, "C:\\Program Files\\app.exe");
    EXPECT_EQ(groups[0].pid, 20u);
    EXPECT_EQ(groups[0].count, 3u);
}

// The ending is cut off in lower case alone, so "Tool.EXE" keeps it while "tool.exe" becomes
// "tool", and the two stay separate groups. Without a path, process 4 is called "System" and
// another gets its number as a name, both with an empty exe. A file called just ".exe" has a path
// but an empty name.
TEST(GroupConnections, NamesFromPathsAndPlaceholdersForUnreadableOnes) {
    const auto groups = group({conn(1, "203.0.113.1"), conn(2, "203.0.113.1"), conn(4, "203.0.113.1"),
                               conn(1234, "203.0.113.1"), conn(5, "203.0.113.1")},
                              {{1, "C:\\Apps\\Tool.EXE"}, {2, "C:\\Apps\\tool.exe"}, {5, "C:\\Apps\\.exe"}});
    std::map<std::string, std::string> by_name;
    // The map drops the order of the groups, which does not matter for this test.
    for (const auto& g : groups) by_name[g.name] = g.exe;
    EXPECT_EQ(by_name, (std::map<std::string, std::string>{{"Tool.EXE", "C:\\Apps\\Tool.EXE"},
                                                           {"tool", "C:\\Apps\\tool.exe"},
                                                           {"System", ""},
                                                           {"PID 1234", ""},
                                                           {"", "C:\\Apps\\.exe"}}));
}

TEST(GroupConnections, KeepsFourDistinctEndpointsAndCountsTheTunnel) {
    const std::vector<TcpConn> conns = {
        conn(7, "203.0.113.1", 443, "10.8.0.2"),
        conn(7, "203.0.113.1", 443),
        conn(7, "2001:db8::5", 443, "10.8.0.2"),
        conn(7, "203.0.113.2", 80),
        conn(7, "203.0.113.3", 443),
        conn(7, "203.0.113.4", 443),
    };
    std::map<platform::DWORD, int> asked;
    const auto groups = group(conns, {{7, "C:\\x\\browser.exe"}}, "10.8.0.2", &asked);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_EQ(groups[0].count, 6u);
    EXPECT_EQ(groups[0].vpn, 2u);
    EXPECT_EQ(groups[0].remotes,
              (std::vector<std::string>{"203.0.113.1:443", "[2001:db8::5]:443", "203.0.113.2:80", "203.0.113.3:443"}));
    EXPECT_EQ(asked, (std::map<platform::DWORD, int>{{7, 1}}));  // one path query per process id
    // With no tunnel address known, the same connections count as outside it.
    EXPECT_EQ(group(conns, {{7, "C:\\x\\browser.exe"}})[0].vpn, 0u);
}

}  // namespace
}  // namespace kelvane::netlog
