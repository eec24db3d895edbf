// What both backends must do without a desktop: every operation of the seam links, and a
// real process can be started, waited for and its exit code read. On Windows this runs under
// Wine; the stand-in runs it natively.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/appbar.hpp"
#include "platform/cursor.hpp"
#include "platform/folder_view.hpp"
#include "platform/hooks.hpp"
#include "platform/input.hpp"
#include "platform/messages.hpp"
#include "platform/monitor.hpp"
#include "platform/power.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/shell_execute.hpp"
#include "platform/system.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"

namespace kelvane::platform {
namespace {

bool started_as_child() {
    const auto args = ::testing::internal::GetArgvs();
    return std::find(args.begin(), args.end(), "--kelvane-child") != args.end();
}

TEST(BackendChild, EndsWithSeven) {
    if (!started_as_child()) GTEST_SKIP() << "only as a child process";
    std::exit(7);
}

TEST(Backend, StartsItselfAndReadsTheExitCode) {
    auto exe = own_executable_path();
    ASSERT_TRUE(exe) << exe.error();
    EXPECT_EQ(QueryFullProcessImageNameW(GetCurrentProcessId()), *exe);
    auto pid = start_process({{*exe, "--gtest_filter=BackendChild.*", "--kelvane-child"}, "", true});
    ASSERT_TRUE(pid) << pid.error();
    auto done = wait_for_process(*pid, 60000);
    EXPECT_EQ(done.result, WaitResult::Exited);
    EXPECT_EQ(done.exit_code, 7u);
    EXPECT_FALSE(process_exists(*pid));
}

TEST(Backend, OwnProcessGivesOwnImagePath) {
    auto own = own_executable_path();
    ASSERT_TRUE(own);
    EXPECT_EQ(process_image_path(GetCurrentProcessId()), *own);
}

template <class... F>
int count_linked(F*... f) {
    return ((f != nullptr) + ...);
}

TEST(Backend, EveryOperationLinks) {
    using SetDword = LSTATUS(HKEY, std::string_view, std::string_view, DWORD);
    using SetText = LSTATUS(HKEY, std::string_view, std::string_view, std::string_view);
    const int n = count_linked(
        &CreateWindowExW, &DestroyWindow, &IsWindow, &GetWindowLongPtrW, &SetWindowLongPtrW, &SetWindowPos, &ShowWindow,
        &IsWindowVisible, &IsIconic, &IsZoomed, &GetWindowRect, &SetWindowRgn, &SetLayeredWindowAttributes,
        &GetLayeredWindowAttributes, &SetWindowSubclass, &RemoveWindowSubclass, &GetWindowSubclass, &DefSubclassProc,
        &GetWindowTextW, &GetWindowTextLengthW, &SetWindowTextW, &GetClassNameW, &GetWindowThreadProcessId,
        &GetForegroundWindow, &SetForegroundWindow, &EnumWindows, &EnumChildWindows, &GetWindow, &GetParent,
        &FindWindowExW, &FindWindowW, &PostMessageW, &SendMessageW, &DefWindowProcW, &RegisterWindowMessageW,
        &GetCurrentThreadId, &dispatch_one_message, &wait_for_messages, &wake_message_loop, &set_message_wakeup,
        &SetWinEventHook, &UnhookWinEvent, &EnumDisplayMonitors, &GetMonitorInfoW, &GetDpiForMonitor,
        &MonitorFromWindow, &MonitorFromPoint, &MonitorFromRect, &virtual_screen_rect, &SHAppBarMessage,
        static_cast<SetText*>(&RegSetKeyValueW), static_cast<SetDword*>(&RegSetKeyValueW), &RegDeleteKeyValueW,
        &RegDeleteTreeW, &RegGetValueW, &com_initialize_sta, &open_desktop_folder_view, &start_process,
        &wait_for_process, &GetCurrentProcessId, &process_exists, &own_executable_path, &QueryFullProcessImageNameW,
        &ShellExecuteW, &Shell_NotifyIconW, &GetCursorPos, &SetCursorPos, &LockWorkStation, &SetSuspendState,
        &SendInput, &FormatMessageW, &CoInitializeEx, &GetSystemDirectoryW, &GetWindowsDirectoryW,
        &enable_per_monitor_dpi_awareness);
    EXPECT_EQ(n, 75);
}

TEST(Backend, ComApartmentsAreKeptPerThread) {
    std::vector<HRESULT> first, second;
    std::thread([&] {
        first.push_back(CoInitializeEx(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
        first.push_back(CoInitializeEx(COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE));
        first.push_back(CoInitializeEx(COINIT_MULTITHREADED));
    }).join();
    std::thread([&] { second.push_back(CoInitializeEx(COINIT_MULTITHREADED)); }).join();
    EXPECT_EQ(first, (std::vector<HRESULT>{S_OK, S_FALSE, RPC_E_CHANGED_MODE}));
    EXPECT_EQ(second, (std::vector<HRESULT>{S_OK}));
}

TEST(Backend, SystemMessagesHaveNoTrailingLineBreak) {
    for (DWORD code : {DWORD{2}, DWORD{5}, DWORD{0x80070002u}, DWORD{0x80070005u}}) {
        auto text = FormatMessageW(code);
        ASSERT_TRUE(text && !text->empty()) << std::hex << code;
        EXPECT_NE(text->back(), '\n') << *text;
        EXPECT_NE(text->back(), '\r') << *text;
        EXPECT_NE(text->back(), ' ') << *text;
    }
    EXPECT_EQ(FormatMessageW(0x80070002u), FormatMessageW(2)) << "a Win32 result code reads as its code";
    EXPECT_EQ(FormatMessageW(0x2BAD1234u), std::nullopt);
}

TEST(Backend, TheSystemFolderIsInTheWindowsFolder) {
    const auto windows = GetWindowsDirectoryW();
    const auto system = GetSystemDirectoryW();
    ASSERT_EQ(windows.has_value(), system.has_value());
    if (!windows) GTEST_SKIP() << "no Windows folder here";
    ASSERT_FALSE(windows->empty());
    ASSERT_GT(system->size(), windows->size() + 1);
    EXPECT_EQ(system->substr(0, windows->size()), *windows);
    EXPECT_TRUE(system->ends_with("ystem32")) << *system;
}

TEST(Backend, PerMonitorDpiAwarenessStaysOnceSet) {
    EXPECT_TRUE(enable_per_monitor_dpi_awareness());
    EXPECT_TRUE(enable_per_monitor_dpi_awareness()) << "a second call finds it set";
}

}  // namespace
}  // namespace kelvane::platform
