// Opening an address on either backend: the browser (or whatever program opens it) may come
// to the front, so the foreground is allowed to it before the shell is asked.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "contract.hpp"
#include "platform/shell_execute.hpp"

#ifndef _WIN32
#include "platform/stand-in/control.hpp"
#endif

namespace kelvane::platform {
namespace {

class OpenAddress : public contract::Contract {};

TEST_F(OpenAddress, AMissingFileIsNotOpened) {
    EXPECT_EQ(open_address(path("нет такого файла.txt")), 2) << "ERROR_FILE_NOT_FOUND";
}

#ifndef _WIN32
TEST_F(OpenAddress, TheForegroundIsAllowedBeforeTheShellOpensTheAddress) {
    standin::clear_recorded_calls();
    EXPECT_GT(open_address("https://example.org/вход?x=1"), 32);
    std::vector<std::string> calls;
    for (const auto& c : standin::recorded_calls()) calls.push_back(c.name + " " + (c.args.empty() ? "" : c.args[0]));
    EXPECT_EQ(calls, (std::vector<std::string>{"AllowSetForegroundWindow ASFW_ANY", "ShellExecuteW open"}));
}
#endif

}  // namespace
}  // namespace kelvane::platform
