// The runner's pure parts, on every platform: the shells' command lines, the decoder and
// the error line.
#include <gtest/gtest.h>

#include <string>

#include "custom/runner.hpp"
#include "platform/process.hpp"

namespace kelvane::custom {
namespace {

TEST(ShellCommand, BuildsTheShellsCommandLinesExactly) {
    struct Case {
        const char* shell;
        const char* command;
        const char* line;
    };
    const Case cases[] = {
        // cmd gets the text as written, inner quotes and all.
        {"cmd", "echo hi", R"("cmd.exe" /d /s /c "echo hi")"},
        {"cmd", R"(echo "a b" & dir "C:\x y\")", R"("cmd.exe" /d /s /c "echo "a b" & dir "C:\x y\"")"},
        {"powershell", "Get-Date",
         R"("powershell.exe" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "[Console]::OutputEncoding = [Text.Encoding]::UTF8; Get-Date")"},
        {"powershell", R"(Write-Output "a\" b\\")",
         R"("powershell.exe" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "[Console]::OutputEncoding = [Text.Encoding]::UTF8; Write-Output \"a\\\" b\\\\\"")"},
        // Only "cmd" byte for byte is cmd.
        {"CMD", "x",
         R"("powershell.exe" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "[Console]::OutputEncoding = [Text.Encoding]::UTF8; x")"},
        {"bash", "x",
         R"("powershell.exe" -NoProfile -NonInteractive -ExecutionPolicy Bypass -Command "[Console]::OutputEncoding = [Text.Encoding]::UTF8; x")"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        const auto start = shell_command(c.shell, c.command);
        EXPECT_EQ(platform::child_command_line(start), c.line);
        EXPECT_EQ(start.creation_flags, 0u);
        EXPECT_EQ(start.output, platform::ChildOutput::Null);
        EXPECT_FALSE(start.job);
    }
    // The PowerShell arguments come back as given.
    const auto ps = shell_command("powershell", R"(a "b" \c\)");
    const auto args = platform::split_command_line(platform::child_command_line(ps));
    ASSERT_EQ(args.size(), 7u);
    EXPECT_EQ(args[6], std::string(platform::kPowerShellUtf8Prefix) + R"(a "b" \c\)");
}

TEST(ExitError, IsTheFirstNonBlankLineOrTheSignedCode) {
    struct Case {
        std::string err;
        platform::DWORD code;
        std::string error;
    };
    const Case cases[] = {
        {"\n\n  boom  \n", 1, "boom"},  {"\r\n \t\r\nfirst\r\nsecond", 1, "first"},  {"", 2, "код выхода 2"},
        {" \n\t\n", 5, "код выхода 5"}, {"", 0xC0000005u, "код выхода -1073741819"}, {"", 0xFFFFFFFFu, "код выхода -1"},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::exit_error(c.err, c.code), c.error) << c.err;
}

TEST(DecodeProcessOutput, TakesUtf8ThenTheOemCodePage) {
    EXPECT_EQ(decode_process_output(""), "");
    EXPECT_EQ(decode_process_output("привет"), "привет");
    // Not UTF-8: the OEM code page reads it (whatever that page is, something comes out).
    EXPECT_FALSE(decode_process_output("\x8f\xe0\xa8\xa2\xa5\xe2").empty());
}

TEST(CutOutput, DropsOnlyACharacterTheCutSplit) {
    const std::string a(8191, 'a');
    EXPECT_EQ(detail::cut_output(a + "яя", 8195, 8192), a) << "я is two bytes: the cut falls inside it";
    EXPECT_EQ(detail::cut_output(a + "b", 8192, 8192), a + "b");
    EXPECT_EQ(detail::cut_output(a + "bc", 8193, 8192), a + "b");
    // Bytes of another code page are not taken for a split character.
    EXPECT_EQ(detail::cut_output(a + "\xe0\xe0\xe0", 8194, 8192), a + "\xe0");
}

}  // namespace
}  // namespace kelvane::custom
