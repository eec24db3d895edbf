// The Windows command-line encoding: what CreateProcessW gets and what ShellExecuteW
// parameters mean. Runs on both backends.
#include <gtest/gtest.h>

#include "platform/process.hpp"

namespace kelvane::platform {
namespace {

struct Case {
    std::vector<std::string> argv;
    std::string line;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.line; }

class CommandLine : public ::testing::TestWithParam<Case> {};

TEST_P(CommandLine, BuildsTheLineAndReadsItBack) {
    const Case& c = GetParam();
    EXPECT_EQ(build_command_line(c.argv), c.line);
    EXPECT_EQ(split_command_line(c.line), c.argv);
}

INSTANTIATE_TEST_SUITE_P(Table, CommandLine,
                         ::testing::Values(Case{{"prog.exe", "plain"}, "prog.exe plain"},
                                           Case{{"C:\\Program Files\\K\\Kelvane.exe", "--after", "1234"},
                                                "\"C:\\Program Files\\K\\Kelvane.exe\" --after 1234"},
                                           Case{{"p", ""}, "p \"\""}, Case{{"p", "a b"}, "p \"a b\""},
                                           Case{{"p", "say \"hi\""}, "p \"say \\\"hi\\\"\""},
                                           // Backslashes are literal unless they precede a quote.
                                           Case{{"p", "C:\\dir\\"}, "p C:\\dir\\"},
                                           Case{{"p", "C:\\my dir\\"}, "p \"C:\\my dir\\\\\""},
                                           Case{{"p", "a\\\\\"b"}, "p \"a\\\\\\\\\\\"b\""},
                                           Case{{"p", "tab\there"}, "p \"tab\there\""},
                                           Case{{"p", "Кириллица с пробелом"}, "p \"Кириллица с пробелом\""}));

TEST(CommandLineSplit, FollowsTheRulesOfCommandLineToArgv) {
    // The program name takes no escapes; later arguments do.
    EXPECT_EQ(split_command_line("\"C:\\a b\\x.exe\" one  two"),
              (std::vector<std::string>{"C:\\a b\\x.exe", "one", "two"}));
    EXPECT_EQ(split_command_line("x a\\\\\\\"b"), (std::vector<std::string>{"x", "a\\\"b"}));
    EXPECT_EQ(split_command_line("x \"unterminated arg"), (std::vector<std::string>{"x", "unterminated arg"}));
    EXPECT_EQ(split_command_line("x ab\"c d\"e"), (std::vector<std::string>{"x", "abc de"}));
    EXPECT_TRUE(split_command_line("   ").empty());
}

}  // namespace
}  // namespace kelvane::platform
