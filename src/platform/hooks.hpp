#pragma once
// System event hooks (SetWinEventHook). Out-of-context hooks call back through the message
// loop of the thread that set them: the callback runs inside that thread's
// dispatch_one_message() (messages.hpp), never on the thread where the event happened.
//
// The stand-in raises EVENT_SYSTEM_FOREGROUND when the foreground window changes
// (SetForegroundWindow, activation by SetWindowPos/ShowWindow, the control interface) and
// EVENT_OBJECT_NAMECHANGE (object OBJID_WINDOW, child CHILDID_SELF) when a window's title
// changes. WINEVENT_SKIPOWNPROCESS drops events of windows owned by this process.
#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr DWORD EVENT_SYSTEM_FOREGROUND = 0x0003;
inline constexpr DWORD EVENT_OBJECT_NAMECHANGE = 0x800C;

inline constexpr DWORD WINEVENT_OUTOFCONTEXT = 0x0000;
inline constexpr DWORD WINEVENT_SKIPOWNTHREAD = 0x0001;
inline constexpr DWORD WINEVENT_SKIPOWNPROCESS = 0x0002;

inline constexpr LONG OBJID_WINDOW = 0;
inline constexpr LONG CHILDID_SELF = 0;

using WINEVENTPROC = void (*)(HWINEVENTHOOK hook, DWORD event, HWND hwnd, LONG id_object, LONG id_child,
                              DWORD event_thread, DWORD event_time_ms);

// process_id/thread_id 0: all processes/threads. Only WINEVENT_OUTOFCONTEXT hooks exist here.
// Returns a null handle on failure.
HWINEVENTHOOK SetWinEventHook(DWORD event_min, DWORD event_max, WINEVENTPROC proc, DWORD process_id, DWORD thread_id,
                              DWORD flags);
bool UnhookWinEvent(HWINEVENTHOOK hook);

}  // namespace kelvane::platform
