// The network log's reader over the stand-in's DNS client channel and connection table.
#include <algorithm>

#include "base/text.hpp"
#include "command/command_table.hpp"
#include "netlog/app_connections.hpp"
#include "netlog/net_fixture.hpp"

namespace kelvane::netlog::test {
namespace {

using nlohmann::json;
using platform::DWORD;

constexpr std::int64_t kNow = 1'800'000'000'000;  // a fixed "now" for the log's clock and the query
constexpr std::int64_t kMin = 60000;

class DnsLogTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        standin::set_event_log_now(kNow);
        standin::set_event_channel(kDnsChannel, true);
        table({});
    }
    json read(std::uint32_t minutes, std::int64_t now = kNow) {
        standin::set_event_log_now(now);
        return json::parse(read_dns_log(minutes, now));
    }
    static json domain(const json& reply, const std::string& name) {
        for (const auto& d : reply["domains"])
            if (d["domain"] == name) return d;
        return nullptr;
    }
};

TEST_F(DnsLogTest, ReplyKeepsItsKeyOrderAndClampsMinutes) {
    process(50, "C:\\Apps\\browser.exe");
    dns_event(1, kNow - kMin, 50u, "example.com", 0u, "93.184.216.34");
    table({{"192.168.1.5", 50000, "93.184.216.34", 443, 50}});
    EXPECT_EQ(read_dns_log(5, kNow),
              R"({"dns_enabled":true,"minutes":5,"domains":[{"last":1799999940000,"domain":"example.com",)"
              R"("procs":[{"name":"browser","exe":"C:\\Apps\\browser.exe"}],"ips":["93.184.216.34"],"hits":1,)"
              R"("failed":false}],"conns":[{"proc":{"name":"browser","exe":"C:\\Apps\\browser.exe"},"pid":50,)"
              R"("domain":"example.com","remote":"93.184.216.34","port":443,"route":"direct","count":1}]})");
    const std::pair<std::uint32_t, std::uint32_t> clamps[] = {{0, 1},   {1, 1},   {5, 5},
                                                              {60, 60}, {61, 60}, {4000000000u, 60}};
    for (auto [asked, used] : clamps) EXPECT_EQ(read(asked)["minutes"], used) << asked;
}

TEST_F(DnsLogTest, NamesAndResultsAreNormalised) {
    dns_event(1, kNow - kMin, 7u, "Example.COM.", 0u, "type:  5 cdn.example.net; 93.184.216.34 ;  ::ffff:192.0.2.7");
    dns_event(2, kNow - kMin, 7u, "...", 0u, "198.51.100.1");  // only dots: counts for the cursor only
    dns_event(3, kNow - kMin, 7u, "ПРИМЕР.РФ", 0u, "");
    dns_event(4, kNow - kMin, 7u, nullptr, 0u, "198.51.100.2");  // no name at all
    const json r = read(60);
    ASSERT_EQ(r["domains"].size(), 2u);
    const json d = domain(r, "example.com");
    ASSERT_TRUE(d.is_object());
    EXPECT_EQ(d["ips"], json::parse(R"(["192.0.2.7","93.184.216.34"])"));
    EXPECT_TRUE(domain(r, "пример.рф").is_object());
    EXPECT_EQ(netlog_state_for_tests().cursor, 4u);
    EXPECT_FALSE(netlog_state_for_tests().ip_domains.contains("198.51.100.1"));
}

// Names that JSON must escape come back as they were, and the reply is written exactly as the
// JSON model would write it.
TEST_F(DnsLogTest, NamesThatNeedEscapingAreWrittenAsTheJsonModelWritesThem) {
    process(50, "C:\\Apps\\\"quoted\" app.exe");
    process(51, "C:\\Программы\\Тест\x7f\\app.exe");
    const std::string names[] = {
        "say\"hi\".example", "back\\slash.example",       "tab\there.example", std::string("nul\x01.example"),
        "пример.рф",         "lines\r\n\b\f\x1f.example", "del\x7f.example"};
    std::uint64_t id = 1;
    for (const auto& n : names) dns_event(id++, kNow - kMin, 50u, n, 0u, "192.0.2.1");
    dns_event(id++, kNow - kMin, 51u, "пример.рф", 0u, "192.0.2.1");
    const std::string text = read_dns_log(60, kNow);
    EXPECT_EQ(nlohmann::ordered_json::parse(text).dump(), text);
    const json r = json::parse(text);
    for (const auto& n : names) EXPECT_TRUE(domain(r, base::unicode_lower(n)).is_object()) << n;
    EXPECT_EQ(domain(r, "tab\there.example")["procs"][0]["exe"], "C:\\Apps\\\"quoted\" app.exe");
    EXPECT_EQ(domain(r, "пример.рф")["procs"].back()["exe"], "C:\\Программы\\Тест\x7f\\app.exe");
}

TEST_F(DnsLogTest, FailedHitsAndAddressesWhateverTheStatus) {
    dns_event(1, kNow - 50 * kMin, 7u, "flaky.example", 9003u, "203.0.113.1");
    dns_event(2, kNow - 40 * kMin, 7u, "flaky.example", 1460u, "");
    dns_event(3, kNow - 30 * kMin, 7u, "never.example", 9003u, "");
    json r = read(60);
    EXPECT_EQ(domain(r, "flaky.example")["failed"], true);
    EXPECT_EQ(domain(r, "flaky.example")["hits"], 2);
    EXPECT_EQ(domain(r, "flaky.example")["ips"], json::array({"203.0.113.1"}));
    dns_event(4, kNow - 2 * kMin, 7u, "flaky.example", 0u, "");
    dns_event(5, kNow - kMin, 7u, "flaky.example", 9003u, "");
    r = read(5);
    // Hits count every query since the record was made, also those before the chosen minutes.
    EXPECT_EQ(domain(r, "flaky.example")["failed"], false);
    EXPECT_EQ(domain(r, "flaky.example")["hits"], 4);
    EXPECT_EQ(domain(r, "flaky.example")["last"], kNow - kMin);
    EXPECT_TRUE(domain(r, "never.example").is_null());  // 30 minutes ago, outside 5
    EXPECT_EQ(domain(read(60), "never.example")["failed"], true);
}

TEST_F(DnsLogTest, EachCallReadsOnlyNewEventsAndPrunesAfterAnHour) {
    dns_event(1, kNow - 59 * kMin - 1000, 7u, "old.example", 0u, "203.0.113.1");
    dns_event(2, kNow - 61 * kMin, 7u, "older.example", 0u, "203.0.113.2");  // beyond the query's hour
    dns_event(3, kNow - kMin, 7u, "new.example", 0u, "");
    json r = read(60);
    EXPECT_EQ(r["domains"].size(), 2u);
    EXPECT_TRUE(domain(read(59), "old.example").is_null());  // 59 minutes and a second ago
    // Nothing new: the same answer, no hit counted twice.
    r = read(60);
    EXPECT_EQ(domain(r, "new.example")["hits"], 1);
    EXPECT_EQ(netlog_state_for_tests().cursor, 3u);
    // Two minutes on, old.example is over 61 minutes old: gone from the state with its address.
    r = read(60, kNow + 2 * kMin);
    EXPECT_TRUE(domain(r, "old.example").is_null());
    EXPECT_FALSE(netlog_state_for_tests().domains.contains("old.example"));
    EXPECT_FALSE(netlog_state_for_tests().ip_domains.contains("203.0.113.1"));
    EXPECT_TRUE(domain(r, "new.example").is_object());
}

TEST_F(DnsLogTest, ClearedLogIsReadAgainOnlyPastTheCursor) {
    for (std::uint64_t id = 1; id <= 5; ++id) dns_event(id, kNow - kMin, 7u, "a.example", 0u, "");
    (void)read(60);
    standin::clear_events(kDnsChannel);
    dns_event(1, kNow - kMin, 7u, "b.example", 0u, "");
    dns_event(6, kNow - kMin, 7u, "c.example", 0u, "");
    const json r = read(60);
    EXPECT_TRUE(domain(r, "b.example").is_null());
    EXPECT_TRUE(domain(r, "c.example").is_object());
    EXPECT_EQ(netlog_state_for_tests().cursor, 6u);
}

TEST_F(DnsLogTest, ProcessesOfADomainAreNamedOnceAndEndedOnesCounted) {
    process(10, "C:\\Apps\\app.exe");
    process(11, "D:\\Other\\app.exe");  // the same name: the lower id's path wins
    standin::add_foreign_process(12, "C:\\Apps\\hidden.exe", 0, true);
    standin::add_foreign_process(13, "C:\\Apps\\hidden.exe", 0, true);
    standin::add_foreign_process(14, "C:\\Apps\\hidden.exe", 0, true);
    standin::add_foreign_process(4, "C:\\Windows\\System32\\ntoskrnl.exe", 0, true);
    const std::pair<std::string, std::vector<DWORD>> cases[] = {
        {"same-name.example", {11, 10}},
        {"one-gone.example", {10, 12}},
        {"three-gone.example", {12, 13, 14, 10}},
        {"system.example", {4}},
    };
    std::uint64_t id = 0;
    for (const auto& [name, pids] : cases)
        for (DWORD pid : pids) dns_event(++id, kNow - kMin, pid, name, 0u, "");
    const json r = read(60);
    EXPECT_EQ(domain(r, "same-name.example")["procs"], json::parse(R"([{"name":"app","exe":"C:\\Apps\\app.exe"}])"));
    EXPECT_EQ(domain(r, "one-gone.example")["procs"],
              json::parse(R"([{"name":"app","exe":"C:\\Apps\\app.exe"},{"name":"завершён","exe":""}])"));
    EXPECT_EQ(domain(r, "three-gone.example")["procs"],
              json::parse(R"([{"name":"app","exe":"C:\\Apps\\app.exe"},{"name":"завершённые ×3","exe":""}])"));
    EXPECT_EQ(domain(r, "system.example")["procs"], json::parse(R"([{"name":"System","exe":""}])"));
}

TEST_F(DnsLogTest, ConnectionRowsRoutesDomainsAndCounts) {
    process(10, "C:\\Apps\\Zed.exe");
    process(11, "C:\\Apps\\alpha.exe");
    dns_event(1, kNow - 3 * kMin, 10u, "first.example", 0u, "203.0.113.9");
    dns_event(2, kNow - 2 * kMin, 10u, "second.example", 0u, "203.0.113.9");  // read last: this one wins
    table({
        {"192.168.1.5", 50000, "203.0.113.9", 443, 10},
        {"192.168.1.5", 50001, "203.0.113.9", 443, 10},  // same key: count 2
        {"192.168.1.5", 50002, "203.0.113.9", 443, 11},  // other process: own row
        {"10.8.0.2", 50003, "192.168.1.1", 53, 11},      // tunnel address wins over lan
        {"192.168.1.5", 50004, "192.168.1.1", 80, 11},
        {"192.168.1.5", 50005, "198.51.100.4", 443, 99},
    });
    set_vpn_address_source([] { return std::optional<std::string>("10.8.0.2"); });
    json r = read(60);
    std::vector<std::string> got;
    for (const auto& c : r["conns"])
        got.push_back(c["proc"]["name"].get<std::string>() + " " + c["remote"].get<std::string>() + ":" +
                      std::to_string(c["port"].get<int>()) + " " + c["route"].get<std::string>() + " x" +
                      std::to_string(c["count"].get<int>()) + " " +
                      (c["domain"].is_null() ? "-" : c["domain"].get<std::string>()));
    EXPECT_EQ(got, (std::vector<std::string>{
                       "alpha 192.168.1.1:53 vpn x1 -",
                       "alpha 192.168.1.1:80 lan x1 -",
                       "alpha 203.0.113.9:443 direct x1 second.example",
                       "pid 99 198.51.100.4:443 direct x1 -",
                       "Zed 203.0.113.9:443 direct x2 second.example",
                   }));
    set_vpn_address_source(nullptr);  // tunnel down: no row is vpn
    r = read(60);
    for (const auto& c : r["conns"]) EXPECT_NE(c["route"], "vpn");
}

TEST_F(DnsLogTest, ReplyIsCompleteWhenTheChannelCannotBeRead) {
    dns_event(1, kNow - kMin, 7u, "kept.example", 0u, "");
    (void)read(60);
    std::filesystem::remove_all(standin::event_channel_dir(kDnsChannel));  // channel gone
    table({{"192.168.1.5", 50000, "203.0.113.9", 443, 7}});
    const json r = read(60);
    EXPECT_EQ(r["dns_enabled"], false);
    EXPECT_TRUE(domain(r, "kept.example").is_object());
    EXPECT_EQ(r["conns"].size(), 1u);
    standin::set_event_channel(kDnsChannel, false);
    EXPECT_EQ(read(60)["dns_enabled"], false);
    standin::set_event_channel(kDnsChannel, true);
    EXPECT_EQ(read(60)["dns_enabled"], true);
}

TEST_F(DnsLogTest, OddValuesAreReadAsEmptyAndLargeEventsStillRender) {
    // An unpaired surrogate is no text; a missing pid and status read as 0.
    standin::append_event(
        kDnsChannel, {{"record_id", 1u},
                      {"event_id", 3008u},
                      {"time_ms", kNow - kMin},
                      {"data", {{"QueryName", {{"utf16", {0x61, 0xD800, 0x62}}}}, {"QueryResults", "203.0.113.1"}}}});
    standin::append_event(
        kDnsChannel,
        {{"record_id", 2u}, {"event_id", 3008u}, {"time_ms", kNow - kMin}, {"data", {{"QueryName", "nopid.example"}}}});
    // Results longer than the first render buffer.
    std::string many;
    for (int i = 0; i < 900; ++i) many += "203.0." + std::to_string(i / 250) + "." + std::to_string(i % 250) + ";";
    dns_event(3, kNow - kMin, 7u, "big.example", 0u, many);
    dns_event(4, kNow - kMin, 7u, "after.example", 0u, "");
    standin::append_event(kDnsChannel, {{"record_id", 5u},
                                        {"event_id", 3006u},
                                        {"time_ms", kNow - kMin},
                                        {"data", {{"QueryName", "other-event.example"}}}});
    const json r = read(60);
    EXPECT_EQ(r["domains"].size(), 3u);
    EXPECT_EQ(domain(r, "nopid.example")["failed"], false);
    EXPECT_TRUE(std::ranges::binary_search(netlog_state_for_tests().domains.at("nopid.example").procs, 0u));
    EXPECT_EQ(domain(r, "big.example")["ips"].size(), 900u);
    EXPECT_TRUE(domain(r, "after.example").is_object());
    EXPECT_TRUE(domain(r, "other-event.example").is_null());
    EXPECT_EQ(netlog_state_for_tests().cursor, 4u);
}

TEST_F(DnsLogTest, CommandTakesMinutesAsUnsignedNumber) {
    command::CommandTable table;
    register_connection_commands(table);
    const auto* entry = table.find("netlog_read");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->mode, command::CommandMode::TaskPool);
    auto bind = [&](const std::string& body) {
        return entry->bind(shell::ShellHandle(), shell::Request("netlog", "netlog_read", body, shell::Responder()));
    };
    EXPECT_FALSE(bind("{}").has_value());
    EXPECT_FALSE(bind(R"({"minutes":-1})").has_value());
    EXPECT_FALSE(bind(R"({"minutes":"5"})").has_value());
    auto ok = bind(R"({"minutes":0})");
    ASSERT_TRUE(ok.has_value());
    auto result = (*ok)();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(json::parse(*std::get<command::JsonText>(*result).text)["minutes"], 1);
}

}  // namespace
}  // namespace kelvane::netlog::test
