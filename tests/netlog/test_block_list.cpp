// The list of blocks: firewall rules from the registry and lines of the hosts file.
#include <gtest/gtest.h>

#include "netlog/block_fixture.hpp"
#include "netlog/block_list.hpp"
#include "platform/registry.hpp"

namespace kelvane::netlog::test {
namespace {

namespace pf = platform;

// Builds a rule in the firewall's form of fields ended by bars. An empty argument leaves its field
// out entirely, so a test can make a rule without a name, description or context. The context is
// passed with its key, the other two without.
std::string rule(std::string_view name, std::string_view desc = "", std::string_view ctx = "EmbedCtxt=RURU-block") {
    std::string r = "v2.30|Action=Block|Active=TRUE|Dir=Out|";
    if (!name.empty()) r += "Name=" + std::string(name) + "|";
    if (!desc.empty()) r += "Desc=" + std::string(desc) + "|";
    if (!ctx.empty()) r += std::string(ctx) + "|";
    return r;
}

// The word must begin at the start of the text or after white space or a bar, so "xuntil=1" is
// passed over and the later "until=2" counts. A text without the word means "never", whereas a
// bare "until=" gives an empty value; the two must stay distinct.
TEST(ParseUntil, FirstUntilWordCutAtWhiteSpaceAndBars) {
    struct Case {
        const char* text;
        const char* until;
    } cases[] = {
        {"until=2025-03-01T18:30:00", "2025-03-01T18:30:00"},
        {"no expiry here", "never"},
        {"", "never"},
        {"until=", ""},
        {"note until=x y", "x"},
        {"0.0.0.0|a|until=z|until=w", "z"},
        {"a\u00A0until=nbsp", "nbsp"},  // no-break space is white space too
        {"xuntil=1 until=2", "2"},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_until(c.text), c.until) << c.text;
}

// A rule counts if its context is the expected one and its name has the form "RURU-block kind:
// target". The target starts after the first ": ", so "ip: a: b" gives "a: b". When a target
// appears twice the first rule wins, which is why x.exe stays at "never" despite the twin's
// "later". Likewise the first of two Desc fields is used, and fields may come in any order.
TEST(BlocksFrom, FirewallRules) {
    const std::vector<std::string> rules = {
        rule("RURU-block ip: 203.0.113.7", "until=2025-03-01T18:30:00"),
        rule("RURU-block process: C:\\Apps\\x.exe", "made by the script"),
        rule("RURU-block process: C:\\Apps\\x.exe", "until=later"),  // the inbound twin
        rule("RURU-block ip: 198.51.100.1", "", ""),                 // no EmbedCtxt
        rule("RURU-block ip: 198.51.100.2", "", "EmbedCtxt=Other"),
        rule("RURU-block ip 198.51.100.3"),  // no ": "
        rule("Other rule: 198.51.100.4"),
        rule(""),
        "EmbedCtxt=RURU-block|Name=RURU-block ip: a: b|Desc=until=|Desc=until=second",
        rule("RURU-block domain: example.com"),
        rule("RURU-block domain: firewall-only.example"),
    };
    // Domains come from the hosts text and follow the other entries. A firewall rule for one just
    // changes its how to "hosts + Firewall", so the domain that has a rule but no hosts line is
    // not listed.
    EXPECT_EQ(blocks_from(rules, "0.0.0.0 example.com # RURU-block\n"),
              (std::vector<BlockEntry>{
                  {"ip", "203.0.113.7", "2025-03-01T18:30:00", "Firewall"},
                  {"process", "C:\\Apps\\x.exe", "never", "Firewall"},
                  {"ip", "a: b", "", "Firewall"},
                  {"domain", "example.com", "never", "hosts + Firewall"},
              }));
}

TEST(BlocksFrom, HostsLines) {
    const std::string hosts =
        "# a hosts file\r\n"
        "127.0.0.1 localhost\r\n"
        "0.0.0.0 ads.example.com # RURU-block\r\n"
        "0.0.0.0 example.com # RURU-block domain=example.com until=2030-01-01T00:00:00\r\n"
        "0.0.0.0 ads2.example.com # RURU-block domain=example.com\n"
        " 0.0.0.0 indented.example # RURU-block\n"
        "127.0.0.1 loop.example # RURU-block\n"
        "0.0.0.0 nospace.example #RURU-block\n"
        "0.0.0.0 bars.example # RURU-block|until=soon\n"
        "0.0.0.0 # RURU-block domain=\n"
        "0.0.0.0 ads.example.com # RURU-block again\n"
        "0.0.0.0 last.example # RURU-block";
    EXPECT_EQ(blocks_from({}, hosts), (std::vector<BlockEntry>{
                                          {"domain", "ads.example.com", "never", "hosts"},
                                          {"domain", "example.com", "2030-01-01T00:00:00", "hosts"},
                                          {"domain", "bars.example", "soon", "hosts"},
                                          {"domain", "last.example", "never", "hosts"},
                                      }));
    // Not UTF-8: no hosts lines, the firewall's stay.
    EXPECT_EQ(blocks_from({rule("RURU-block ip: 8.8.8.8")}, "0.0.0.0 a.example # RURU-block \xFF\n"),
              (std::vector<BlockEntry>{{"ip", "8.8.8.8", "never", "Firewall"}}));
}

TEST(BlocksJson, KeysInOrder) {
    // The comparison is made on text because the order of the keys is part of the result.
    EXPECT_EQ(blocks_json({{"ip", "8.8.8.8", "never", "Firewall"}}).dump(),
              R"([{"kind":"ip","target":"8.8.8.8","until":"never","how":"Firewall"}])");
    EXPECT_EQ(blocks_json({}).dump(), "[]");
}

TEST(RuleText, Utf16LittleEndianWithReplacements) {
    // Each pair of bytes is one unit with the low byte first, so 16 04 is U+0416. The NULs at the
    // end are dropped.
    const unsigned char ok[] = {'A', 0, 0x16, 0x04, 0, 0, 0, 0};  // "AЖ" and two NULs
    EXPECT_EQ(utf16le_text(ok, sizeof ok), "A\u0416");
    // D800 has no partner, so it becomes U+FFFD and the "B" after it survives. The seventh byte is
    // half a unit and is ignored.
    const unsigned char odd[] = {'A', 0, 0x00, 0xD8, 'B', 0, 'C'};  // lone high surrogate, odd last byte
    EXPECT_EQ(utf16le_text(odd, sizeof odd), "A\uFFFDB");
}

using BlockListTest = BlockTest;

// The values are written in the order given. A failed assertion leaves this helper alone, and the
// calling test goes on.
void set_rules(const std::vector<std::pair<std::string, std::string>>& rules) {
    for (const auto& [name, text] : rules)
        ASSERT_EQ(pf::RegSetKeyValueW(pf::HKEY_LOCAL_MACHINE, kFirewallRulesKey, name, text), pf::ERROR_SUCCESS);
}

TEST_F(BlockListTest, RulesComeInTheRegistrysOrderWhateverTheirSize) {
    const std::string big = rule("RURU-block ip: 192.0.2.99", "until=x " + std::string(4500, 'p'));
    // Each character takes two bytes in the registry, plus a NUL at the end. The 4500 letters
    // follow a space, so they make the rule large without becoming part of its until value, which
    // stays "x".
    ASSERT_GT(2 * (big.size() + 1), 9000u);  // more than the first buffer holds
    const std::string long_name(700, 'n');   // more than the first name buffer holds
    set_rules({{"zz", rule("RURU-block ip: 192.0.2.1")},
               {"aa", big},
               {long_name, rule("RURU-block ip: 192.0.2.2")},
               {"mm", rule("RURU-block process: C:\\A\\b.exe")}});
    // Data of another type is read as UTF-16 all the same.
    standin::set_registry_values(pf::HKEY_LOCAL_MACHINE, kFirewallRulesKey,
                                 {{"bin", pf::REG_BINARY, standin::utf16_bytes(rule("RURU-block ip: 192.0.2.3"))},
                                  {"dw", pf::REG_DWORD, {1, 0, 0, 0}}});
    // Six values come back in the order they were written, not sorted by name. The last one is the
    // number, whose bytes 1, 0, 0, 0 read as the character U+0001 and a NUL. It is no rule, so
    // list_blocks below gives five entries.
    const auto texts = firewall_rule_texts();
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[1], big);
    EXPECT_EQ(texts[5], "\x01");
    EXPECT_EQ(list_blocks(), (std::vector<BlockEntry>{
                                 {"ip", "192.0.2.1", "never", "Firewall"},
                                 {"ip", "192.0.2.99", "x", "Firewall"},
                                 {"ip", "192.0.2.2", "never", "Firewall"},
                                 {"process", "C:\\A\\b.exe", "never", "Firewall"},
                                 {"ip", "192.0.2.3", "never", "Firewall"},
                             }));
}

TEST_F(BlockListTest, HostsFileUnderSystemRoot) {
    set_rules({{"d", rule("RURU-block domain: example.com")}, {"i", rule("RURU-block ip: 8.8.8.8")}});
    fs::create_directories(hosts().parent_path());
    testsupport::write_text(hosts(), "0.0.0.0 example.com # RURU-block domain=example.com\r\n");
    EXPECT_EQ(hosts_path(), hosts());
    // The domain's rule was written first, yet the domain is listed after the address, because its
    // place comes from the hosts file.
    EXPECT_EQ(list_blocks(), (std::vector<BlockEntry>{{"ip", "8.8.8.8", "never", "Firewall"},
                                                      {"domain", "example.com", "never", "hosts + Firewall"}}));
    // One broken sequence discards the whole hosts text. The domain then disappears too, since its
    // firewall rule does not list it alone, and a missing file has the same effect below.
    testsupport::write_text(hosts(), "0.0.0.0 example.com # RURU-block \xC3\x28\r\n");  // not UTF-8
    EXPECT_EQ(list_blocks(), (std::vector<BlockEntry>{{"ip", "8.8.8.8", "never", "Firewall"}}));
    fs::remove(hosts());
    EXPECT_EQ(list_blocks().size(), 1u);

    // Without the variable for the system's folder, the path falls back to C:\Windows.
    system_root_->set(std::nullopt);
    EXPECT_EQ(hosts_path(), fs::path("C:\\Windows") / "System32" / "drivers" / "etc" / "hosts");
}

// No rule has been written here, so the key does not exist. That reads as an empty list and does
// not keep the hosts entries from being listed.
TEST_F(BlockListTest, NoKeyNoFirewallEntries) {
    EXPECT_TRUE(firewall_rule_texts().empty());
    fs::create_directories(hosts().parent_path());
    testsupport::write_text(hosts(), "0.0.0.0 a.example # RURU-block\n");
    EXPECT_EQ(list_blocks(), (std::vector<BlockEntry>{{"domain", "a.example", "never", "hosts"}}));
}

TEST_F(BlockListTest, AnOpenKeyListsWhatItHeldWhenOpened) {
    set_rules({{"one", "1"}});
    pf::HKEY key;
    ASSERT_EQ(pf::RegOpenKeyExW(pf::HKEY_LOCAL_MACHINE, kFirewallRulesKey, 0, pf::KEY_READ, &key), pf::ERROR_SUCCESS);
    // This value is written while the key is open, so the enumeration below must not see it.
    set_rules({{"two", "2"}});
    char16_t name[16];
    unsigned char data[16];
    // Both sizes go in as the room available and come back as the length used, so they have to be
    // set again before each call. The name is counted in 16-bit units and the data in bytes: "1"
    // with its NUL is 4 bytes.
    pf::DWORD units = 16, bytes = 16, type = 0;
    EXPECT_EQ(pf::RegEnumValueW(key, 0, name, &units, &type, data, &bytes), pf::ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(name, units), u"one");
    EXPECT_EQ(type, pf::REG_SZ);
    EXPECT_EQ(bytes, 4u);
    units = 16, bytes = 16;
    EXPECT_EQ(pf::RegEnumValueW(key, 1, name, &units, &type, data, &bytes),
              static_cast<pf::LSTATUS>(pf::ERROR_NO_MORE_ITEMS));
    // Data too big for the room: its size comes back.
    units = 16, bytes = 2;
    EXPECT_EQ(pf::RegEnumValueW(key, 0, name, &units, &type, data, &bytes), pf::ERROR_MORE_DATA);
    EXPECT_EQ(bytes, 4u);
    EXPECT_EQ(pf::RegCloseKey(key), pf::ERROR_SUCCESS);
    // Opened again, it holds what was written in between, and again after each change.
    EXPECT_EQ(firewall_rule_texts(), (std::vector<std::string>{"1", "2"}));
    // Writing an existing value again replaces its text but keeps its place in the order.
    set_rules({{"one", "uno"}});
    EXPECT_EQ(firewall_rule_texts(), (std::vector<std::string>{"uno", "2"}));
    EXPECT_EQ(pf::RegOpenKeyExW(pf::HKEY_LOCAL_MACHINE, "SYSTEM\\Nope", 0, pf::KEY_READ, &key),
              pf::ERROR_FILE_NOT_FOUND);
}

}  // namespace
}  // namespace kelvane::netlog::test
