// Desktop events over user32: a thread of its own holds a low-level mouse hook and two
// WinEvent hooks and calls the watchers from its message loop.
#include "platform/desktop_events.hpp"

#include "platform/win32/common.hpp"

#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace kelvane::platform {

namespace {

struct Watchers {
    std::mutex m;
    std::map<DesktopEventWatch, std::function<void()>> fns;
    DesktopEventWatch next = 1;
    bool started = false;
    bool hooked = false;  // the hook thread runs with its hooks in place
};

Watchers& watchers() {
    static Watchers* w = new Watchers;  // never destroyed: the hook thread outlives main
    return *w;
}

void fire() {
    auto& w = watchers();
    std::lock_guard g(w.m);
    for (auto& [id, fn] : w.fns) fn();
}

::LRESULT CALLBACK mouse_proc(int code, ::WPARAM wparam, ::LPARAM lparam) {
    // Every move and button; the hook only looks, so the event always goes on.
    if (code == HC_ACTION) fire();
    return ::CallNextHookEx(nullptr, code, wparam, lparam);
}

void CALLBACK winevent_proc(::HWINEVENTHOOK, ::DWORD event, ::HWND hwnd, ::LONG id_object, ::LONG id_child, ::DWORD,
                            ::DWORD) {
    if (event == EVENT_SYSTEM_FOREGROUND) return fire();
    // Location changes come from every window and control of the desktop: only the cursor
    // (also moves by SetCursorPos, which the mouse hook does not see) and the foreground
    // window count.
    if (id_object == OBJID_CURSOR) return fire();
    if (id_object == OBJID_WINDOW && id_child == CHILDID_SELF && hwnd && hwnd == ::GetForegroundWindow()) fire();
}

void hook_thread(std::promise<bool> ready) {
    ::HHOOK mouse = ::SetWindowsHookExW(WH_MOUSE_LL, mouse_proc, ::GetModuleHandleW(nullptr), 0);
    ::HWINEVENTHOOK fg = ::SetWinEventHook(EVENT_SYSTEM_FOREGROUND, EVENT_SYSTEM_FOREGROUND, nullptr, winevent_proc, 0,
                                           0, WINEVENT_OUTOFCONTEXT);
    ::HWINEVENTHOOK moves = ::SetWinEventHook(EVENT_OBJECT_LOCATIONCHANGE, EVENT_OBJECT_LOCATIONCHANGE, nullptr,
                                              winevent_proc, 0, 0, WINEVENT_OUTOFCONTEXT);
    const bool ok = mouse && fg && moves;
    if (!ok) {
        if (mouse) ::UnhookWindowsHookEx(mouse);
        if (fg) ::UnhookWinEvent(fg);
        if (moves) ::UnhookWinEvent(moves);
    }
    ready.set_value(ok);
    if (!ok) return;
    ::MSG m{};
    while (::GetMessageW(&m, nullptr, 0, 0) > 0) {
        ::TranslateMessage(&m);
        ::DispatchMessageW(&m);
    }
}

}  // namespace

DesktopEventWatch watch_desktop_events(std::function<void()> on_event) {
    if (!on_event) return 0;
    auto& w = watchers();
    std::unique_lock g(w.m);
    if (!w.started) {
        w.started = true;
        std::promise<bool> ready;
        auto result = ready.get_future();
        std::thread(hook_thread, std::move(ready)).detach();
        // The hook thread fires nothing before its hooks are in place, so waiting under
        // the lock cannot block it.
        w.hooked = result.get();
    }
    if (!w.hooked) return 0;
    const DesktopEventWatch id = w.next++;
    w.fns.emplace(id, std::move(on_event));
    return id;
}

void unwatch_desktop_events(DesktopEventWatch watch) {
    auto& w = watchers();
    std::lock_guard g(w.m);
    w.fns.erase(watch);
}

}  // namespace kelvane::platform
