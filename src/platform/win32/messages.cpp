// Messages and the message loop over user32.
#include "platform/win32/common.hpp"

#include <cstdio>
#include <map>
#include <mutex>

namespace kelvane::platform {

using namespace win32;

namespace {
// Posted by wake_message_loop to end a wait; swallowed by dispatch_one_message.
constexpr ::UINT kWakeMessage = WM_APP + 0x3FE1;
std::mutex g_m;
std::map<::DWORD, std::function<void()>> g_wakeups;
}  // namespace

namespace win32 {
std::string hresult_text(long hr) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "0x%08lX", static_cast<unsigned long>(hr));
    return buf;
}
}  // namespace win32

bool PostMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return ::PostMessageW(to_win(hwnd), msg, wparam, lparam) != FALSE;
}

LRESULT SendMessageW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return ::SendMessageW(to_win(hwnd), msg, wparam, lparam);
}

LRESULT DefWindowProcW(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    return ::DefWindowProcW(to_win(hwnd), msg, wparam, lparam);
}

UINT RegisterWindowMessageW(std::string_view name) { return ::RegisterWindowMessageW(wide(name).c_str()); }

DWORD GetCurrentThreadId() { return ::GetCurrentThreadId(); }

bool dispatch_one_message() {
    ::MSG msg{};
    if (!::PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    if (msg.hwnd == nullptr && msg.message == kWakeMessage) return true;
    ::TranslateMessage(&msg);
    ::DispatchMessageW(&msg);
    return true;
}

void wait_for_messages(int timeout_ms) {
    ::MsgWaitForMultipleObjectsEx(0, nullptr, timeout_ms < 0 ? INFINITE : static_cast<::DWORD>(timeout_ms), QS_ALLINPUT,
                                  MWMO_INPUTAVAILABLE);
}

void wake_message_loop(DWORD thread_id) {
    ::PostThreadMessageW(thread_id, kWakeMessage, 0, 0);
    std::function<void()> wakeup;
    {
        std::lock_guard g(g_m);
        auto it = g_wakeups.find(thread_id);
        if (it != g_wakeups.end()) wakeup = it->second;
    }
    if (wakeup) wakeup();
}

void set_message_wakeup(std::function<void()> wakeup) {
    std::lock_guard g(g_m);
    if (wakeup)
        g_wakeups[::GetCurrentThreadId()] = std::move(wakeup);
    else
        g_wakeups.erase(::GetCurrentThreadId());
}

}  // namespace kelvane::platform
