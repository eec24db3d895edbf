// Elevated runs, the block script and the DNS log switch over the stand-in's consent prompt.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "netlog/block_fixture.hpp"
#include "command/command_table.hpp"
#include "netlog/blocks.hpp"
#include "netlog/elevated.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"

namespace kelvane::netlog::test {
namespace {

using ElevatedTest = BlockTest;

TEST(ElevatedErrors, Win32CodesBecomeResultCodes) {
    EXPECT_EQ(hresult_from_win32(0), 0u);
    EXPECT_EQ(hresult_from_win32(1223), 0x800704C7u);
    EXPECT_EQ(hresult_from_win32(5), 0x80070005u);
    EXPECT_EQ(hresult_from_win32(0x80004005u), 0x80004005u);  // already a result code
    EXPECT_EQ(system_message(0x80070005u), *platform::FormatMessageW(5));
    EXPECT_EQ(system_message(0x8007270Fu), "");  // no text known
}

TEST_F(ElevatedTest, RunsHiddenAsAdministratorAndGivesTheExitCode) {
    auto code = run_elevated("cmd.exe", "/c exit 5");
    ASSERT_TRUE(code) << code.error();
    EXPECT_EQ(*code, 5u);
    const auto calls = calls_named("ShellExecuteExW");
    ASSERT_EQ(calls.size(), 1u);
    // mask SEE_MASK_NOCLOSEPROCESS, verb, file, parameters, no folder, SW_HIDE
    EXPECT_EQ(calls[0].args, (std::vector<std::string>{"0x40", "runas", "cmd.exe", "/c exit 5", "", "0", ""}));
}

TEST_F(ElevatedTest, ConsentAnswersBecomeErrors) {
    struct Case {
        const char* answer;
        std::string error;
    } cases[] = {
        {"decline", "отменено"},
        {"fail 5", *platform::FormatMessageW(5)},
        {"fail 9999", ""},  // the system has no text for it
        {"no-handle", "не удалось запустить"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        standin::set_consent_answer(c.answer);
        auto code = run_elevated("cmd.exe", "/c exit 0");
        ASSERT_FALSE(code);
        EXPECT_EQ(code.error(), c.error);
    }
    EXPECT_EQ(calls_named("ShellExecuteExW").size(), 4u);  // each asked once
}

TEST(ScriptArguments, ValuesAreLiteralsThatTheCommandLineKeepsWhole) {
    struct Case {
        std::string value, literal;
    } cases[] = {
        {"example.com", "'example.com'"},
        {"", "''"},
        {"a \"b\" c", "'a b c'"},  // double quotes removed
        {"it's", "'it''s'"},
        {"\u2018x\u2019\u201A\u201B", "'\u2018\u2018x\u2019\u2019\u201A\u201A\u201B\u201B'"},
        {"C:\\Apps\\", "'C:\\Apps\\'"},
        {"$(Remove-Item x); & `whoami` | y", "'$(Remove-Item x); & `whoami` | y'"},
        {"пример", "'пример'"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(powershell_literal(c.value), c.literal);
        const auto p = script_parameters("C:\\s.ps1", {"-Target", c.value}, "C:\\T\\run");
        ASSERT_TRUE(p);
        // The command is one argument of the command line, whatever the value holds.
        EXPECT_EQ(platform::split_command_line("x " + *p),
                  (std::vector<std::string>{"x", "-NoProfile", "-ExecutionPolicy", "Bypass", "-WindowStyle", "Hidden",
                                            "-Command",
                                            "& { $env:TEMP = 'C:\\T\\run'; $env:TMP = 'C:\\T\\run'; & 'C:\\s.ps1' "
                                            "-Target " +
                                                c.literal + "; exit $LASTEXITCODE }"}));
    }
    // Names go bare, so they must be names.
    for (const std::string name : {"Target", "-", "-Tar get", "-Target'", "-Target;x", "--Target"})
        EXPECT_FALSE(script_parameters("s.ps1", {name, "v"}, "t")) << name;
}

TEST(ScriptArguments, ValuesThatWouldBindAsParametersOrCarryControlsAreRefused) {
    for (const std::string& v : std::vector<std::string>{"-Force", "\"-Kind", "\u2013Kind", "a\nb", "tab\there",
                                                         std::string("nul\0x", 5), "\x7f", "c1\u0085"}) {
        SCOPED_TRACE(v);
        EXPECT_EQ(refuse_script_value(v), "недопустимое значение «" + v + "»");
    }
    for (std::string_view v : {"", "never", "2025-03-01T18:30:00", "C:\\Apps\\a-b.exe", "x-", "пример"})
        EXPECT_EQ(refuse_script_value(v), std::nullopt) << v;
}

TEST(ScriptParameters, FixedPartThenTheRunsFolderAndTheScriptWithItsArguments) {
    EXPECT_EQ(script_parameters("/p/net-block.ps1",
                                {"-Action", "block", "-Kind", "domain", "-Target", "example.com", "-Until", "never"},
                                "/t/run-1"),
              "-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -Command \"& { $env:TEMP = '/t/run-1'; "
              "$env:TMP = '/t/run-1'; & '/p/net-block.ps1' -Action 'block' -Kind 'domain' -Target 'example.com' "
              "-Until 'never'; exit $LASTEXITCODE }\"");
}

TEST(ScriptOutcome, ExitCodeAndAnswerText) {
    struct Case {
        platform::DWORD code;
        std::string text;
        bool ok;
        std::string out;
    } cases[] = {
        {0, "\xEF\xBB\xBFготово\r\n", true, "готово"},
        {0, "\xEF\xBB\xBF\xEF\xBB\xBF  two marks \n", true, "two marks"},
        {0, "", true, ""},
        {5, "", false, "ошибка (код 5)"},
        {5, " \r\n", false, "ошибка (код 5)"},
        {3, "правило не создано\r\n", false, "правило не создано"},
        {7, "\xEF\xBB\xBF\r\n", false, "ошибка (код 7)"},  // a mark alone is no message
        {0xFFFFFFFF, "", false, "ошибка (код 4294967295)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto r = script_outcome(c.code, c.text);
        ASSERT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *r : r.error(), c.out);
    }
}

TEST_F(ElevatedTest, BlockScriptRunsElevatedWithItsArgumentsAndAnswers) {
    plan("\xEF\xBB\xBFготово\r\n");
    auto r = run_net_block_script(
        {"-Action", "block", "-Kind", "process", "-Target", "C:\\Apps\\my \"tool\"\\", "-Until", ""});
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, "готово");
    EXPECT_EQ(script_argv(), (std::vector<std::string>{"-Action", "block", "-Kind", "process", "-Target",
                                                       "C:\\Apps\\my tool\\", "-Until", ""}));
    const auto calls = calls_named("ShellExecuteExW");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[2], powershell());  // never a bare program name
    // The run's own answer folder in the temporary folder, gone after the run.
    const std::string& parameters = calls[0].args[3];
    const std::string folder = (root_ / "tmp" / "kelvane-netblock-").string();
    const auto at = parameters.find(folder);
    ASSERT_NE(at, std::string::npos) << parameters;
    const std::string run = parameters.substr(at, parameters.find('\'', at) - at);
    EXPECT_EQ(parameters, "-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -Command \"& { $env:TEMP = '" + run +
                              "'; $env:TMP = '" + run + "'; & '" + script().string() +
                              "' -Action 'block' -Kind 'process' -Target 'C:\\Apps\\my tool\\' -Until ''; exit "
                              "$LASTEXITCODE }\"");
    EXPECT_FALSE(fs::exists(run));
    EXPECT_TRUE(answer_folders().empty());
}

TEST_F(ElevatedTest, AnswersByExitCodeAndResultFile) {
    struct Case {
        std::optional<std::string> answer;
        unsigned code;
        bool ok;
        std::string out;
    } cases[] = {
        {std::nullopt, 0, true, ""},
        {std::nullopt, 5, false, "ошибка (код 5)"},
        {"нет прав на правило\n", 1, false, "нет прав на правило"},
        {"\xFF\xFE not UTF-8", 0, true, ""},
        {"\xFF\xFE not UTF-8", 4, false, "ошибка (код 4)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.out);
        // An answer left in the temporary folder is never taken for this run's.
        testsupport::write_text(result_file(), "stale");
        plan(c.answer, c.code);
        const auto r = run_net_block_script({"-Action", "unblock", "-Kind", "ip", "-Target", "8.8.8.8"});
        ASSERT_EQ(r.has_value(), c.ok);
        EXPECT_EQ(c.ok ? *r : r.error(), c.out);
        EXPECT_TRUE(answer_folders().empty());
    }
}

TEST_F(ElevatedTest, MissingScriptAsksNothing) {
    fs::remove(script());
    testsupport::write_text(result_file(), "left alone");
    const auto r = run_net_block_script({"-Action", "unblock", "-Kind", "ip", "-Target", "8.8.8.8"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "нет файла " + script().string());
    EXPECT_TRUE(calls_named("ShellExecuteExW").empty());
    EXPECT_EQ(testsupport::read_text(result_file()), "left alone");
}

TEST_F(ElevatedTest, ScriptFolderIsTheProfileNeverARelativePath) {
    // USERPROFILE names it when it is a full path...
    const fs::path other = root_ / "elsewhere";
    install_script(other / ".config" / "ruru" / "scripts" / "net-block.ps1");
    profile_->set(other.string());
    EXPECT_EQ(net_block_script_path(), other / ".config" / "ruru" / "scripts" / "net-block.ps1");
    // ...otherwise the profile known folder does.
    for (std::optional<std::string> v :
         {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("relative")}) {
        profile_->set(v);
        EXPECT_EQ(net_block_script_path(), script());
    }
    fs::remove(script());
    profile_->set(std::nullopt);
    const auto r = run_net_block_script({"-Action", "unblock", "-Kind", "ip", "-Target", "8.8.8.8"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "нет файла " + script().string());
}

TEST_F(ElevatedTest, RefusedValueStartsNothing) {
    const auto r = run_net_block_script({"-Action", "unblock", "-Kind", "ip", "-Target", "-Action"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "недопустимое значение «-Action»");
    EXPECT_TRUE(calls_named("ShellExecuteExW").empty());
}

TEST_F(ElevatedTest, ConsentDeclinedIsTheScriptRunsError) {
    standin::set_consent_answer("decline");
    const auto r = run_net_block_script({"-Action", "unblock", "-Kind", "ip", "-Target", "8.8.8.8"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "отменено");
    EXPECT_TRUE(script_argv().empty());
}

TEST_F(ElevatedTest, RunsAtOnceTakeTheirOwnAnswers) {
    // Each run answers with its own target after a pause, in which the other would have
    // deleted or read the one answer file.
    const std::string script_text = testsupport::read_text(script());
    testsupport::write_text(script(), "sleep 0.3\nprintf '%s' \"$6\" >\"${TMPDIR:-/tmp}/ruru-netblock-result.txt\"\n");
    std::expected<std::string, std::string> a, b;
    std::thread ta([&] { a = run_net_block_script({"-Action", "unblock", "-Kind", "ip", "-Target", "1.1.1.1"}); });
    std::thread tb([&] { b = run_net_block_script({"-Action", "unblock", "-Kind", "ip", "-Target", "9.9.9.9"}); });
    ta.join();
    tb.join();
    ASSERT_TRUE(a && b);
    EXPECT_EQ(*a, "1.1.1.1");
    EXPECT_EQ(*b, "9.9.9.9");
}

// A consent prompt left open holds its run only: other runs go on, and past the limit a run
// is refused at once instead of taking one more waiting thread.
TEST_F(ElevatedTest, WaitingRunsHoldNothingElseAndTheirNumberIsBounded) {
    const fs::path hold = root_ / "plan" / "hold";
    ASSERT_EQ(::mkfifo(hold.c_str(), 0600), 0);
    std::vector<std::future<std::expected<std::string, std::string>>> held;
    for (std::size_t i = 0; i < kElevatedRunsAtOnce; ++i)
        held.push_back(std::async(std::launch::async, [i] {
            return run_net_block_script(
                {"-Action", "unblock", "-Kind", "ip", "-Target", "10.0.0." + std::to_string(i)});
        }));
    // Opened for reading and writing, the FIFO never blocks this side. One line lets one
    // script go; the guard lets them all go even if the test fails on the way.
    struct Release {
        int fd = -1;
        bool done = false;
        void all() {
            if (done || fd < 0) return;
            const std::string lf(kElevatedRunsAtOnce, '\n');
            done = ::write(fd, lf.data(), lf.size()) == static_cast<ssize_t>(lf.size());
        }
        ~Release() {
            all();
            if (fd >= 0) ::close(fd);
        }
    } release{::open(hold.c_str(), O_RDWR | O_NONBLOCK)};
    ASSERT_GE(release.fd, 0);
    // Every run is waiting at once: none waits for another.
    const auto all_started = [&] {
        for (int i = 0; i < 2000; ++i) {
            if (calls_named("ShellExecuteExW").size() == kElevatedRunsAtOnce) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    };
    ASSERT_TRUE(all_started()) << calls_named("ShellExecuteExW").size() << " runs started";

    // One more of either kind is refused before any prompt; the block list still answers.
    EXPECT_EQ(run_net_block_script({"-Action", "unblock", "-Kind", "ip", "-Target", "8.8.8.8"}).error(),
              kTooManyRunsText);
    EXPECT_EQ(netlog_enable_dns().error(), kTooManyRunsText);
    EXPECT_EQ(calls_named("ShellExecuteExW").size(), kElevatedRunsAtOnce);
    command::CommandTable table;
    register_block_commands(table);
    auto listed =
        table.find("netlog_blocked")
            ->bind(shell::ShellHandle(), shell::Request("netlog", "netlog_blocked", "{}", shell::Responder()));
    ASSERT_TRUE(listed);
    EXPECT_TRUE((*listed)());

    release.all();
    for (auto& run : held) {
        const auto r = run.get();
        EXPECT_TRUE(r) << r.error();
    }
    // The places are free again.
    ASSERT_EQ(::unlink(hold.c_str()), 0);
    EXPECT_TRUE(run_net_block_script({"-Action", "unblock", "-Kind", "ip", "-Target", "8.8.8.8"}));
    EXPECT_TRUE(answer_folders().empty());
}

TEST_F(ElevatedTest, EnableDnsSwitchesTheChannelOnThroughWevtutil) {
    standin::set_event_channel(kDnsChannel, false);
    ASSERT_FALSE(dns_log_enabled());
    ASSERT_TRUE(netlog_enable_dns());
    EXPECT_TRUE(dns_log_enabled());
    const auto calls = calls_named("ShellExecuteExW");
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].args[1], "runas");
    EXPECT_EQ(calls[0].args[2], (root_ / "Windows" / "System32" / "wevtutil.exe").string());
    EXPECT_EQ(calls[0].args[3], "sl Microsoft-Windows-DNS-Client/Operational /e:true /ms:20971520");

    standin::set_consent_answer("decline");
    EXPECT_EQ(netlog_enable_dns().error(), "отменено");
}

TEST_F(ElevatedTest, EnableDnsWorksOnAFreshSystemAndReportsWevtutilsFailure) {
    // Nothing was ever written to the DNS client's channel: it is there all the same, off.
    ASSERT_FALSE(fs::exists(standin::event_channel_dir(kDnsChannel)));
    ASSERT_FALSE(dns_log_enabled());
    const auto on = netlog_enable_dns();
    ASSERT_TRUE(on) << on.error();
    EXPECT_TRUE(dns_log_enabled());

    // A channel wevtutil cannot write: its exit code is the error.
    fs::remove_all(standin::event_channel_dir(kDnsChannel));
    testsupport::write_text(standin::event_channel_dir(kDnsChannel), "");
    const auto r = netlog_enable_dns();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "ошибка (код 5)");
}

// The stand-in's prompt on the virtual screen: each run waits for the user's own answer, one
// prompt shown at a time.
TEST_F(ElevatedTest, AskedConsentWaitsForTheAnswerOnTheScreen) {
    standin::set_consent_answer("ask");
    auto shown = [](std::optional<std::uint64_t> other_than = std::nullopt) {
        for (int i = 0; i < 2000; ++i) {
            const auto c = standin::describe_screen()["consent"];
            if (c.is_object() && (!other_than || c["id"].get<std::uint64_t>() != *other_than)) return c;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return nlohmann::json();
    };
    std::expected<platform::DWORD, std::string> first, second;
    std::thread a([&] { first = run_elevated("cmd.exe", "/c exit 3"); });
    const auto one = shown();
    ASSERT_TRUE(one.is_object());
    EXPECT_EQ(one["program"], "cmd.exe");
    EXPECT_EQ(one["parameters"], "/c exit 3");
    std::thread b([&] { second = run_elevated("cmd.exe", "/c exit 4"); });
    EXPECT_TRUE(standin::answer_consent(one["id"], false));
    a.join();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), "отменено");

    const auto two = shown(one["id"].get<std::uint64_t>());
    ASSERT_TRUE(two.is_object());
    EXPECT_EQ(two["parameters"], "/c exit 4");
    EXPECT_FALSE(standin::answer_consent(one["id"], true));  // answered already
    EXPECT_TRUE(standin::answer_consent(two["id"], true));
    b.join();
    ASSERT_TRUE(second) << second.error();
    EXPECT_EQ(*second, 4u);
    EXPECT_TRUE(standin::describe_screen()["consent"].is_null());
}

}  // namespace
}  // namespace kelvane::netlog::test
