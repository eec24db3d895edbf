// WinEvent hooks over user32.
#include "platform/win32/common.hpp"

#include <map>
#include <mutex>

namespace kelvane::platform {

using namespace win32;

namespace {
std::mutex g_m;
std::map<::HWINEVENTHOOK, WINEVENTPROC> g_hooks;

void CALLBACK hook_trampoline(::HWINEVENTHOOK hook, ::DWORD event, ::HWND hwnd, ::LONG id_object, ::LONG id_child,
                              ::DWORD thread, ::DWORD time) {
    WINEVENTPROC proc = nullptr;
    {
        std::lock_guard g(g_m);
        auto it = g_hooks.find(hook);
        if (it != g_hooks.end()) proc = it->second;
    }
    if (proc)
        proc(HWINEVENTHOOK{reinterpret_cast<std::uintptr_t>(hook)}, event, from_win(hwnd), id_object, id_child, thread,
             time);
}
}  // namespace

HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, WINEVENTPROC proc, DWORD process_id, DWORD thread_id,
                              DWORD flags) {
    if (!proc) return HWINEVENTHOOK{};
    std::lock_guard g(g_m);  // held so an early event finds its entry
    ::HWINEVENTHOOK h = ::SetWinEventHook(event_min, event_max, nullptr, hook_trampoline, process_id, thread_id,
                                          flags | WINEVENT_OUTOFCONTEXT);
    if (!h) return HWINEVENTHOOK{};
    g_hooks[h] = proc;
    return HWINEVENTHOOK{reinterpret_cast<std::uintptr_t>(h)};
}

bool UnhookWinEvent(HWINEVENTHOOK hook) {
    auto h = reinterpret_cast<::HWINEVENTHOOK>(hook.value);
    const bool ok = ::UnhookWinEvent(h) != FALSE;
    std::lock_guard g(g_m);
    g_hooks.erase(h);
    return ok;
}

}  // namespace kelvane::platform
