// State that must outlive a process, checked across two real processes: this test program
// starts itself again to write, then reads what the second process left.
#include <gtest/gtest.h>
#include <stdlib.h>

#include "platform/appbar.hpp"
#include "platform/folder_view.hpp"
#include "platform/monitor.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "sim.hpp"

namespace kelvane::platform::testing {
namespace {

constexpr const char* kKey = "Software\\Kelvane\\Test";

// The second process: runs only when started by the test below.
TEST(CrossProcessChild, LeavesStateBehind) {
    if (!std::getenv("KELVANE_PLATFORM_CHILD")) GTEST_SKIP() << "only as a child process";
    ASSERT_EQ(RegSetKeyValueW(HKEY_CURRENT_USER, kKey, "Written", "by the child"), ERROR_SUCCESS);
    auto view = open_desktop_folder_view();
    ASSERT_TRUE(view);
    ASSERT_TRUE((*view)->SetCurrentFolderFlags(FWF_NOICONS, FWF_NOICONS));
    Recorder bar;
    bar.create();
    APPBARDATA d;
    d.hWnd = bar.hwnd;
    d.uCallbackMessage = 0x8042;
    ASSERT_EQ(SHAppBarMessage(ABM_NEW, d), 1u);
    d.uEdge = ABE_TOP;
    d.rc = RECT{0, 0, 1920, 52};
    ASSERT_EQ(SHAppBarMessage(ABM_SETPOS, d), 1u);
    // Ends without ABM_REMOVE, as a process that crashed would.
}

class CrossProcess : public Sim {};

TEST_F(CrossProcess, RegistryAndIconFlagOutliveTheProcessItsStripDoesNot) {
    auto exe = own_executable_path();
    ASSERT_TRUE(exe) << exe.error();
    ::setenv("KELVANE_PLATFORM_CHILD", "1", 1);
    auto pid = start_process({{*exe, "--gtest_filter=CrossProcessChild.*"}, "", false});
    ::unsetenv("KELVANE_PLATFORM_CHILD");
    ASSERT_TRUE(pid) << pid.error();
    auto done = wait_for_process(*pid, 60000);
    ASSERT_EQ(done.result, WaitResult::Exited);
    ASSERT_EQ(done.exit_code, 0u);

    auto v = RegGetValueW(HKEY_CURRENT_USER, kKey, "Written", RRF_RT_REG_SZ);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->text, "by the child");
    auto view = open_desktop_folder_view();
    ASSERT_TRUE(view);
    EXPECT_TRUE(*(*view)->GetCurrentFolderFlags() & FWF_NOICONS);
    // The shell lets go of a toolbar whose process is gone: no strip stays reserved.
    EXPECT_EQ(EnumDisplayMonitors().at(0).rcWork, (RECT{0, 0, 1920, 1032}));
}

}  // namespace
}  // namespace kelvane::platform::testing
