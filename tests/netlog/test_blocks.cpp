// The block and unblock commands: what they refuse before anything starts, and what goes
// to the block script.
#include <gtest/gtest.h>

#include "command/command_table.hpp"
#include "netlog/block_fixture.hpp"
#include "netlog/block_list.hpp"
#include "netlog/blocks.hpp"

namespace kelvane::netlog::test {
namespace {

// A pass is an empty optional, and a refusal is the exact text shown to the user. Kinds are
// compared with case, so "IP" is unknown.
TEST(BlockChecks, RefusalsAndPasses) {
    const std::string local = " — локальный адрес; его блокировка может отключить сеть или VPN";
    // It starts with the closing quote because each case puts the opening quote and the process
    // name in front of it.
    const std::string kept = "» блокировать нельзя: это сломает сеть, VPN или систему";
    struct Case {
        const char* kind;
        std::string target;
        std::optional<std::string> refusal;
    } cases[] = {
        {"IP", "8.8.8.8", "неизвестный тип"},
        {"Process", "C:\\Apps\\a.exe", "неизвестный тип"},
        {"", "", "неизвестный тип"},
        {"process", "C:\\Windows\\System32\\svchost.exe", "«svchost" + kept},
        {"process", "D:\\Tools\\Explorer.EXE", "«explorer" + kept},
        {"process", "C:\\Apps\\warp-svc.exe", "«warp-svc" + kept},
        {"process", "C:\\Apps\\AmneziaVPN-Service.exe", "«amneziavpn-service" + kept},
        {"process", "/opt/corvalt", "«corvalt" + kept},
        {"process", "C:\\Apps\\warp-svc2.exe", std::nullopt},
        {"process", "chrome.exe", "не удалось определить путь к «chrome»"},
        {"process", "", "не удалось определить путь к «»"},
        {"process", "Apps\\tool.exe", "не удалось определить путь к «tool»"},
        {"process", "C:\\Apps\\", std::nullopt},  // an empty name, but a path
        {"process", "\\\\server\\share\\tool.exe", std::nullopt},
        {"process", "/usr/bin/tool", std::nullopt},  // a full path of this system
        {"ip", "192.168.1.10", "192.168.1.10" + local},
        {"ip", "fe80::1", "fe80::1" + local},
        {"ip", "8.8.8.8", std::nullopt},
        {"ip", "2001:db8::1", std::nullopt},
        {"ip", "example", "«example» — не IP-адрес"},
        {"ip", "8.8.8.8:53", "«8.8.8.8:53» — не IP-адрес"},
        {"ip", "", "«» — не IP-адрес"},
        {"domain", "example.com", std::nullopt},
        {"domain", "_dmarc.my-host.example", std::nullopt},
        {"domain", "localhost", std::nullopt},
        {"domain", "", "«» — не имя домена"},
        {"domain", "a b.com", "«a b.com» — не имя домена"},
        {"domain", "example.com.", "«example.com.» — не имя домена"},
        {"domain", "a..b", "«a..b» — не имя домена"},
        {"domain", "x\";calc", "«x\";calc» — не имя домена"},
        {"domain", std::string(63, 'a') + ".com", std::nullopt},
        {"domain", std::string(64, 'a') + ".com", "«" + std::string(64, 'a') + ".com» — не имя домена"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.target);
        EXPECT_EQ(refuse_block(c.kind, c.target), c.refusal);
    }
    // 253 bytes pass, 254 do not.
    std::string name;
    while (name.size() < 253) name += name.empty() ? "a" : ".a";
    EXPECT_EQ(name.size(), 253u);
    EXPECT_TRUE(is_domain_name(name));
    EXPECT_FALSE(is_domain_name(name + "a"));
}

// Both kinds of slash separate, even mixed in one path. One ".exe" is removed, in either case, so
// "c.exe.exe" leaves "c.exe". A path that ends in a separator has an empty name.
TEST(BlockChecks, ProcessNameFollowsTheLastSeparatorLowerCased) {
    EXPECT_EQ(block_process_name("C:\\A\\Б\\ТЕСТ.EXE"), "тест");
    EXPECT_EQ(block_process_name("/opt/app/Tool.exe"), "tool");
    EXPECT_EQ(block_process_name("C:\\A/b\\c.exe.exe"), "c.exe");
    EXPECT_EQ(block_process_name("C:\\Apps\\"), "");
}

// Runs the commands through the command table, as a caller would, so the reading of arguments is
// tested along with the work itself.
class BlockCommands : public BlockTest {
protected:
    // Runs one command to its end in the test's own thread, although it is registered for the task
    // pool. The name must be that of a block command. Binding reads the arguments and can fail
    // before any work is done. That error and an error of the command itself come back in the same
    // form.
    command::CommandResult call(const std::string& name, const nlohmann::json& args) {
        command::CommandTable table;
        register_block_commands(table);
        const auto* entry = table.find(name);
        EXPECT_NE(entry, nullptr);
        EXPECT_EQ(entry->mode, command::CommandMode::TaskPool);
        auto bound = entry->bind(shell::ShellHandle(), shell::Request("netlog", name, args.dump(), shell::Responder()));
        if (!bound) return std::unexpected(bound.error());
        return (*bound)();
    }
    // Turns an error into text as well, so that a comparison which fails shows the reason. It fits
    // commands that answer with a string, not the list, which is ordered JSON.
    static std::string text(const command::CommandResult& r) {
        return r ? std::get<base::Json>(*r).get<std::string>() : "error: " + r.error();
    }
};

TEST_F(BlockCommands, RefusedBlockLeavesNoTrace) {
    for (auto [kind, target] : {std::pair{"ip", "192.168.1.10"},
                                {"process", "C:\\Windows\\explorer.exe"},
                                {"process", "chrome.exe"},
                                {"domain", ""},
                                {"IP", "8.8.8.8"}}) {
        const auto r = call("netlog_block", {{"kind", kind}, {"target", target}, {"until", "never"}});
        EXPECT_FALSE(r) << kind << " " << target;
    }
    // Both records must be empty: the refusal has to come before the elevated start, not after the
    // script has run.
    EXPECT_TRUE(calls_named("ShellExecuteExW").empty());
    EXPECT_TRUE(script_argv().empty());
}

TEST_F(BlockCommands, BlockHandsTheUntilTextOverAsSent) {
    // The empty text counts as a value too: it must reach the script as an argument of its own and
    // not be dropped.
    for (std::string until : {"never", "2025-03-01T18:30:00", ""}) {
        // The arguments of the round before are removed, so that they cannot pass for those of
        // this one.
        fs::remove(root_ / "plan" / "argv");
        const auto r = call("netlog_block", {{"kind", "ip"}, {"target", "8.8.8.8"}, {"until", until}});
        EXPECT_EQ(text(r), "");
        EXPECT_EQ(script_argv(),
                  (std::vector<std::string>{"-Action", "block", "-Kind", "ip", "-Target", "8.8.8.8", "-Until", until}));
    }
    // What the script is set to say becomes the command's answer; above, where nothing was
    // planned, the answer is empty.
    plan("заблокировано правилом");
    EXPECT_EQ(text(call("netlog_block", {{"kind", "domain"}, {"target", "example.com"}, {"until", "never"}})),
              "заблокировано правилом");
}

// Blocking would refuse each of these, including the unknown kind "other". Unblocking passes them
// on unchanged, and without an -Until argument.
TEST_F(BlockCommands, UnblockChecksNothing) {
    for (auto [kind, target] :
         {std::pair{"process", "C:\\Windows\\explorer.exe"}, {"other", "x"}, {"ip", "10.0.0.1"}}) {
        fs::remove(root_ / "plan" / "argv");
        EXPECT_EQ(text(call("netlog_unblock", {{"kind", kind}, {"target", target}})), "") << kind;
        EXPECT_EQ(script_argv(), (std::vector<std::string>{"-Action", "unblock", "-Kind", kind, "-Target", target}));
    }
}

// Arguments are checked while binding. A missing one and one of the wrong type give the same kind
// of error, which names the argument and the command, and the number 8 is not turned into text.
// Nothing has been started by then.
TEST_F(BlockCommands, ArgumentsAreStringsByKey) {
    const auto missing = call("netlog_block", {{"kind", "ip"}, {"target", "8.8.8.8"}});
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().find("invalid args `until` for command `netlog_block`"), std::string::npos)
        << missing.error();
    const auto number = call("netlog_unblock", {{"kind", "ip"}, {"target", 8}});
    ASSERT_FALSE(number);
    EXPECT_NE(number.error().find("invalid args `target` for command `netlog_unblock`"), std::string::npos);
    EXPECT_TRUE(calls_named("ShellExecuteExW").empty());
}

TEST_F(BlockCommands, BlockThenListThenUnblock) {
    ASSERT_EQ(text(call("netlog_block", {{"kind", "domain"}, {"target", "example.com"}, {"until", "never"}})), "");
    ASSERT_EQ(text(call("netlog_block",
                        {{"kind", "process"}, {"target", "/opt/app/tool"}, {"until", "2030-01-01T00:00:00"}})),
              "");
    // The process is listed first although the domain was blocked before it, because firewall
    // entries come ahead of hosts entries. The domain shows both ways, so its block wrote a hosts
    // line and a rule.
    auto listed = call("netlog_blocked", nlohmann::json::object());
    ASSERT_TRUE(listed);
    EXPECT_EQ(std::get<base::OrderedJson>(*listed).dump(),
              R"([{"kind":"process","target":"/opt/app/tool","until":"2030-01-01T00:00:00","how":"Firewall"},)"
              R"({"kind":"domain","target":"example.com","until":"never","how":"hosts + Firewall"}])");
    ASSERT_EQ(text(call("netlog_unblock", {{"kind", "domain"}, {"target", "example.com"}})), "");
    ASSERT_EQ(text(call("netlog_unblock", {{"kind", "process"}, {"target", "/opt/app/tool"}})), "");
    // The list is empty again, so unblocking the domain removed its hosts line as well.
    EXPECT_EQ(std::get<base::OrderedJson>(*call("netlog_blocked", nlohmann::json::object())).dump(), "[]");
}

TEST_F(BlockCommands, EnableDnsAnswersNull) {
    // The channel is switched off first, so that the last check shows the command's effect and not
    // the starting state.
    standin::set_event_channel(kDnsChannel, false);
    const auto r = call("netlog_enable_dns", nlohmann::json::object());
    ASSERT_TRUE(r) << r.error();
    // Success is a null value, which differs from the error checked just before.
    EXPECT_TRUE(std::get<base::Json>(*r).is_null());
    EXPECT_TRUE(dns_log_enabled());
}

}  // namespace
}  // namespace kelvane::netlog::test
