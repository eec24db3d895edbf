// The facilities the stand-in only records (power, synthetic input, COM initialisation),
// its message table and system folders, and ShellExecuteW's answer for missing files.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "platform/input.hpp"
#include "platform/power.hpp"
#include "platform/process.hpp"
#include "platform/shell_execute.hpp"
#include "platform/system.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

using Calls = std::vector<std::pair<std::string, std::vector<std::string>>>;

Calls recorded() {
    Calls out;
    for (const auto& c : standin::recorded_calls()) out.emplace_back(c.name, c.args);
    return out;
}

class SystemFacilities : public Sim {};

TEST_F(SystemFacilities, PowerAndInputAreRecordedForThisAndOtherProcesses) {
    EXPECT_TRUE(LockWorkStation().has_value());
    EXPECT_TRUE(SetSuspendState(true, false, false));
    EXPECT_TRUE(SetSuspendState(false, true, true));
    const KEYBDINPUT keys[] = {{VK_LWIN, 0, 0, 0, 0},
                               {VK_LWIN, 0x15B, KEYEVENTF_KEYUP | KEYEVENTF_EXTENDEDKEY, 77, 0xFFFFFFFFFFull}};
    EXPECT_EQ(SendInput(keys), 2u);
    EXPECT_EQ(SendInput({}), 0u);
    const Calls expected = {
        {"LockWorkStation", {}},
        {"SetSuspendState", {"true", "false", "false"}},
        {"SetSuspendState", {"false", "true", "true"}},
        {"SendInput", {"0x005B 0x0000 0x0000 0 0", "0x005B 0x015B 0x0003 77 1099511627775"}},
        {"SendInput", {}},
    };
    EXPECT_EQ(recorded(), expected);

    // The same calls, in order, in the log other processes read.
    Calls logged;
    std::ifstream log(root_ + "/calls.jsonl");
    for (std::string line; std::getline(log, line);) {
        auto j = nlohmann::json::parse(line);
        EXPECT_EQ(j["pid"], GetCurrentProcessId());
        logged.emplace_back(j["name"].get<std::string>(), j["args"].get<std::vector<std::string>>());
    }
    EXPECT_EQ(logged, expected);
}

TEST_F(SystemFacilities, CoInitializeExKeepsEachThreadsApartment) {
    std::vector<HRESULT> first, second;
    std::thread([&] {
        first.push_back(CoInitializeEx(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
        first.push_back(CoInitializeEx(COINIT_APARTMENTTHREADED));
        first.push_back(CoInitializeEx(COINIT_MULTITHREADED));
    }).join();
    std::thread([&] {
        second.push_back(CoInitializeEx(COINIT_MULTITHREADED | COINIT_SPEED_OVER_MEMORY | 0x40));
        second.push_back(CoInitializeEx(COINIT_APARTMENTTHREADED));
    }).join();
    EXPECT_EQ(first, (std::vector<HRESULT>{S_OK, S_FALSE, RPC_E_CHANGED_MODE}));
    EXPECT_EQ(second, (std::vector<HRESULT>{S_OK, RPC_E_CHANGED_MODE}));
    EXPECT_EQ(recorded(), (Calls{
                              {"CoInitializeEx", {"COINIT_APARTMENTTHREADED|COINIT_DISABLE_OLE1DDE"}},
                              {"CoInitializeEx", {"COINIT_APARTMENTTHREADED"}},
                              {"CoInitializeEx", {"COINIT_MULTITHREADED"}},
                              {"CoInitializeEx", {"COINIT_MULTITHREADED|COINIT_SPEED_OVER_MEMORY|0x40"}},
                              {"CoInitializeEx", {"COINIT_APARTMENTTHREADED"}},
                          }));
}

TEST(StandInMessages, KnownCodesInBothFormsAndNothingForOthers) {
    const std::pair<DWORD, std::optional<std::string>> cases[] = {
        {2, "The system cannot find the file specified."},
        {0x80070002u, "The system cannot find the file specified."},
        {0x80070005u, "Access is denied."},
        {0x800704C7u, "The operation was canceled by the user."},
        {0x80004005u, "Unspecified error"},
        {0x80010106u, "Cannot change thread mode after it is set."},
        {0, "The operation completed successfully."},
        {0x80071234u, std::nullopt},
        {0x80040005u, std::nullopt},  // another facility: not read as Win32 code 5
        {0x00070005u, std::nullopt},
        {4242, std::nullopt},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(FormatMessageW(code), text) << std::hex << code;
}

// Sets or clears SystemRoot for the life of the object.
class ScopedSystemRoot {
public:
    explicit ScopedSystemRoot(const char* value) {
        if (const char* old = ::getenv("SystemRoot")) old_ = old;
        value ? ::setenv("SystemRoot", value, 1) : ::unsetenv("SystemRoot");
    }
    ~ScopedSystemRoot() { old_ ? ::setenv("SystemRoot", old_->c_str(), 1) : ::unsetenv("SystemRoot"); }

private:
    std::optional<std::string> old_;
};

TEST(StandInFolders, ComeFromSystemRootWhileItIsSet) {
    struct Case {
        const char* root;
        std::optional<std::string> windows, system;
    };
    const Case cases[] = {
        {"/srv/win", "/srv/win", "/srv/win/System32"},
        {"/srv/win/", "/srv/win/", "/srv/win/System32"},
        {"", std::nullopt, std::nullopt},
        {nullptr, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        ScopedSystemRoot env(c.root);
        EXPECT_EQ(GetWindowsDirectoryW(), c.windows) << (c.root ? c.root : "(unset)");
        EXPECT_EQ(GetSystemDirectoryW(), c.system) << (c.root ? c.root : "(unset)");
    }
}

TEST_F(SystemFacilities, ShellExecuteAnswersFileNotFoundForAMissingPathOnly) {
    const std::string plain = root_ + "/notes.txt";
    std::ofstream(plain) << "text\n";
    struct Case {
        const char* verb;
        std::string file;
        bool ok;
    };
    const Case cases[] = {
        {"open", root_ + "/missing.txt", false},
        {"open", root_ + "/no/such/folder/file.txt", false},
        {"open", plain + "/below-a-file", false},
        {"runas", root_ + "/missing.exe", false},
        {"open", plain, true},          // opened with its association
        {"open", root_, true},          // a folder opens in Explorer
        {"open", "missing.txt", true},  // not a path: left to the association
        {"open", "ms-settings:sound", true},
    };
    for (const auto& c : cases) {
        const auto rc = ShellExecuteW(HWND{}, c.verb, c.file, "", "", SW_SHOWNORMAL);
        if (c.ok)
            EXPECT_GT(rc, 32) << c.file;
        else
            EXPECT_EQ(rc, 2) << c.file;
    }
    EXPECT_EQ(standin::recorded_calls().size(), std::size(cases)) << "failures are recorded too";
}

}  // namespace
}  // namespace kelvane::platform::testing
