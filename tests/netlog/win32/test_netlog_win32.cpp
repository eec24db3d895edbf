// The network log's blocks over Win32, run under wine: rules put in HKLM are listed in the
// registry's order, and an elevated command processor gives its exit code.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "netlog/block_list.hpp"
#include "netlog/elevated.hpp"
#include "platform/registry.hpp"
#include "platform/system.hpp"

namespace {

namespace pf = kelvane::platform;
namespace netlog = kelvane::netlog;

std::string rule(const std::string& target, const std::string& extra = "") {
    return "v2.30|Action=Block|Dir=Out|Name=RURU-block ip: " + target + "|Desc=until=never" + extra +
           "|EmbedCtxt=RURU-block|";
}

TEST(Win32Blocks, RulesInHklmAreListedInTheRegistrysOrder) {
    // Written in the order of their names: Windows lists values as written, Wine by name.
    const std::vector<std::pair<std::string, std::string>> rules = {
        {"kv-test-1", rule("192.0.2.1")},
        {"kv-test-2", rule("192.0.2.2", " " + std::string(5000, 'p'))},  // beyond the first buffer
        {"kv-test-3" + std::string(600, 'n'), rule("192.0.2.3")},        // a name beyond it too
    };
    for (const auto& [name, text] : rules)
        ASSERT_EQ(pf::RegSetKeyValueW(pf::HKEY_LOCAL_MACHINE, netlog::kFirewallRulesKey, name, text),
                  pf::ERROR_SUCCESS);
    const auto texts = netlog::firewall_rule_texts();
    std::vector<std::string> ours;
    for (const auto& t : texts)
        if (std::ranges::find_if(rules, [&](const auto& r) { return r.second == t; }) != rules.end()) ours.push_back(t);
    EXPECT_EQ(ours, (std::vector<std::string>{rules[0].second, rules[1].second, rules[2].second}));
    const auto blocks = netlog::list_blocks();
    for (const char* target : {"192.0.2.1", "192.0.2.2", "192.0.2.3"})
        EXPECT_TRUE(std::ranges::any_of(blocks, [&](const auto& b) { return b.target == target && b.kind == "ip"; }))
            << target;
    for (const auto& [name, text] : rules)
        EXPECT_EQ(pf::RegDeleteKeyValueW(pf::HKEY_LOCAL_MACHINE, netlog::kFirewallRulesKey, name), pf::ERROR_SUCCESS);
}

TEST(Win32Blocks, ProgramsComeFromTheSystemFolder) {
    const auto system = pf::GetSystemDirectoryW();
    ASSERT_TRUE(system);
    const auto wevtutil = netlog::system_program("wevtutil.exe");
    ASSERT_TRUE(wevtutil);
    EXPECT_EQ(*wevtutil, *system + "\\wevtutil.exe");
    const auto script = netlog::net_block_script_path();
    ASSERT_TRUE(script);
    EXPECT_TRUE(script->is_absolute());
}

TEST(Win32Blocks, ElevatedCommandProcessorGivesItsExitCode) {
    const auto cmd = netlog::system_program("cmd.exe");
    ASSERT_TRUE(cmd);
    const auto code = netlog::run_elevated(*cmd, "/c exit 5");
    if (!code) GTEST_SKIP() << "this system does not serve \"runas\": " << code.error();
    EXPECT_EQ(*code, 5u);
}

}  // namespace
