// Low-level mouse hook, thread messages and the asynchronous key state over user32.
#include "platform/win32/common.hpp"

#include <atomic>

namespace kelvane::platform {

using namespace win32;

namespace {
std::atomic<HOOKPROC> g_proc{nullptr};
std::atomic<::HHOOK> g_hook{nullptr};

LRESULT CALLBACK ll_trampoline(int code, ::WPARAM wparam, ::LPARAM lparam) {
    // Our MSLLHOOKSTRUCT has the system's layout, so lparam passes through as it is.
    if (HOOKPROC proc = g_proc.load()) return proc(code, wparam, lparam);
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}
}  // namespace

HHOOK SetWindowsHookExW(int id_hook, HOOKPROC proc, DWORD thread_id, DWORD* error) {
    if (id_hook != WH_MOUSE_LL || !proc || thread_id != 0 || g_hook.load()) {
        if (error) *error = ERROR_INVALID_PARAMETER;
        return HHOOK{};
    }
    g_proc.store(proc);
    ::HHOOK h = ::SetWindowsHookExW(WH_MOUSE_LL, ll_trampoline, ::GetModuleHandleW(nullptr), 0);
    if (!h) {
        if (error) *error = ::GetLastError();
        g_proc.store(nullptr);
        return HHOOK{};
    }
    g_hook.store(h);
    return HHOOK{reinterpret_cast<std::uintptr_t>(h)};
}

bool UnhookWindowsHookEx(HHOOK hook) {
    auto h = reinterpret_cast<::HHOOK>(hook.value);
    const bool ok = ::UnhookWindowsHookEx(h) != FALSE;
    ::HHOOK expected = h;
    if (g_hook.compare_exchange_strong(expected, nullptr)) g_proc.store(nullptr);
    return ok;
}

LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam) {
    return ::CallNextHookEx(reinterpret_cast<::HHOOK>(hook.value), code, wparam, lparam);
}

std::int16_t GetAsyncKeyState(int vk) { return static_cast<std::int16_t>(::GetAsyncKeyState(vk)); }

bool PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam) {
    return ::PostThreadMessageW(thread_id, msg, wparam, lparam) != FALSE;
}

bool PeekMessageW(MSG& out, UINT remove) {
    ::MSG m{};
    if (!::PeekMessageW(&m, nullptr, 0, 0, remove)) return false;
    out = MSG{from_win(m.hwnd), m.message, m.wParam, m.lParam};
    return true;
}

int GetMessageW(MSG& out) {
    for (;;) {
        ::MSG m{};
        const ::BOOL r = ::GetMessageW(&m, nullptr, 0, 0);
        if (r == -1) return -1;
        if (r == 0) {
            out = MSG{HWND{}, m.message, m.wParam, m.lParam};
            return 0;
        }
        if (m.hwnd) {
            ::TranslateMessage(&m);
            ::DispatchMessageW(&m);
            continue;
        }
        out = MSG{HWND{}, m.message, m.wParam, m.lParam};
        return 1;
    }
}

}  // namespace kelvane::platform
