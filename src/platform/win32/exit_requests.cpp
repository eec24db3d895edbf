#include "platform/exit_requests.hpp"

#include <windows.h>

#include <mutex>

#include "base/guarded.hpp"

namespace kelvane::platform {

namespace {

constexpr wchar_t kClass[] = L"KelvaneExitRequests";

base::Guarded<std::function<void(ExitRequest)>>& handler_slot() {
    static base::Guarded<std::function<void(ExitRequest)>> slot;
    return slot;
}

void deliver(ExitRequest r) {
    auto handler = handler_slot().get();
    if (handler) handler(r);
}

LRESULT CALLBACK exit_proc(::HWND h, UINT msg, WPARAM wp, LPARAM lp) {
    switch (msg) {
    case WM_QUERYENDSESSION: return TRUE;
    case WM_ENDSESSION:
        // The process may be ended as soon as this returns: the orderly exit runs here.
        if (wp) deliver(ExitRequest::SessionEnd);
        return 0;
    case WM_CLOSE: deliver(ExitRequest::Close); return 0;
    default: return ::DefWindowProcW(h, msg, wp, lp);
    }
}

BOOL WINAPI console_handler(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT: deliver(ExitRequest::Interrupt); return TRUE;
    case CTRL_CLOSE_EVENT: deliver(ExitRequest::Hangup); return TRUE;
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT: deliver(ExitRequest::SessionEnd); return TRUE;
    default: return FALSE;
    }
}

}  // namespace

const char* exit_request_name(ExitRequest r) {
    switch (r) {
    case ExitRequest::Terminate: return "a termination request";
    case ExitRequest::Interrupt: return "Ctrl+C";
    case ExitRequest::Hangup: return "the console closing";
    case ExitRequest::SessionEnd: return "the session ending";
    case ExitRequest::Close: return "a close request";
    }
    return "an exit request";
}

void watch_exit_requests(std::function<void(ExitRequest)> handler) {
    handler_slot().set(std::move(handler));
    static std::once_flag once;
    std::call_once(once, [] {
        ::SetConsoleCtrlHandler(console_handler, TRUE);
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof wc;
        wc.lpfnWndProc = exit_proc;
        wc.hInstance = ::GetModuleHandleW(nullptr);
        wc.lpszClassName = kClass;
        ::RegisterClassExW(&wc);
        // A top-level window (hidden): message-only windows get no session messages.
        ::CreateWindowExW(WS_EX_TOOLWINDOW, kClass, L"Kelvane", WS_POPUP, 0, 0, 0, 0, nullptr, nullptr,
                          ::GetModuleHandleW(nullptr), nullptr);
    });
}

}  // namespace kelvane::platform
