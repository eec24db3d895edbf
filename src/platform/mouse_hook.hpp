#pragma once
// Low-level mouse hook (WH_MOUSE_LL), thread messages and the asynchronous button state.
//
// A low-level hook procedure runs on the message loop of the thread that installed it
// (GetMessageW or dispatch_one_message on that thread), never on the thread that moved the
// pointer. Returning non-zero swallows the event: the pointer does not move. A procedure
// that does not swallow returns CallNextHookEx's result.
//
// Stand-in: every pointer move of the control interface (standin::move_pointer, fed by the
// virtual screen and by tests) passes the hooks, newest first, before it applies; the mover
// waits for each hook's answer (at most one second, as Windows's hook time-out). Moves made
// by SetCursorPos do not pass the hooks (as on Windows, where they are injected without a
// hook round trip for the calling thread's own hook). CallNextHookEx answers 0: the model
// calls the next hook itself when one did not swallow. GetAsyncKeyState knows the three
// mouse buttons and Shift, Ctrl and Alt, set through standin::set_input_state.
// Win32: one low-level mouse hook per process (a second SetWindowsHookExW while one is
// installed fails); the module handle is the program's own.
#include "platform/types.hpp"

namespace kelvane::platform {

struct HhookTag;
using HHOOK = Handle<HhookTag>;

inline constexpr int WH_MOUSE_LL = 14;
inline constexpr int HC_ACTION = 0;
inline constexpr int VK_LBUTTON = 0x01;
inline constexpr int VK_RBUTTON = 0x02;
inline constexpr int VK_MBUTTON = 0x04;
inline constexpr int VK_SHIFT = 0x10;
inline constexpr int VK_CONTROL = 0x11;
inline constexpr int VK_MENU = 0x12;  // Alt
inline constexpr UINT PM_NOREMOVE = 0x0000;
inline constexpr UINT PM_REMOVE = 0x0001;

// The same layout as Win32's MSLLHOOKSTRUCT: lParam of a WH_MOUSE_LL call points at one.
struct MSLLHOOKSTRUCT {
    POINT pt;
    DWORD mouseData = 0;
    DWORD flags = 0;
    DWORD time = 0;
    ULONG_PTR dwExtraInfo = 0;
};
static_assert(sizeof(MSLLHOOKSTRUCT) == 32);

// A thread message as GetMessageW returns it (hwnd always empty here).
struct MSG {
    HWND hwnd;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

using HOOKPROC = LRESULT (*)(int code, WPARAM wparam, LPARAM lparam);

// Only WH_MOUSE_LL with thread 0 (all threads). A null handle on failure, with the system
// error code (GetLastError) in `error` when given.
HHOOK SetWindowsHookExW(int id_hook, HOOKPROC proc, DWORD thread_id, DWORD* error = nullptr);
bool UnhookWindowsHookEx(HHOOK hook);
LRESULT CallNextHookEx(HHOOK hook, int code, WPARAM wparam, LPARAM lparam);

// Bit 0x8000 set while the key is down.
std::int16_t GetAsyncKeyState(int vk);

// Queues a thread message for that thread's GetMessageW. False when the thread has no
// message queue yet (it must have called PeekMessageW or run a loop first).
bool PostThreadMessageW(DWORD thread_id, UINT msg, WPARAM wparam, LPARAM lparam);
// Creates the calling thread's queue; true when a thread message is waiting, which
// PM_REMOVE takes out of the queue and PM_NOREMOVE leaves there.
bool PeekMessageW(MSG& out, UINT remove);
// Waits for the next thread message, running window messages, sent messages and hook calls
// of this thread meanwhile. 0 for WM_QUIT, 1 for any other message, -1 on failure.
int GetMessageW(MSG& out);

}  // namespace kelvane::platform
