#pragma once
// Notice of what the user or other programs did on the desktop: the pointer moved, a mouse
// button went down or up, the foreground window changed or moved. Threads that watch the
// pointer wait for these while nothing changes instead of looking every few milliseconds.
//
// Watchers are called on some other thread, often with input waiting behind them: they must
// only note the event and wake their own thread, and must not watch or unwatch from inside.
//
// Stand-in: every change of the model (the pointer, windows, their stacking, the foreground,
// app bars) and every change of the mouse buttons calls the watchers, after the model's lock
// is released, on the thread that made the change.
// Win32: the first watch starts a thread that holds a low-level mouse hook (every move and
// button, never swallowed) and WinEvent hooks for EVENT_SYSTEM_FOREGROUND and
// EVENT_OBJECT_LOCATIONCHANGE (the cursor, and the foreground window), and calls the
// watchers from its message loop.
#include <cstdint>
#include <functional>

namespace kelvane::platform {

using DesktopEventWatch = std::uint64_t;

// 0 when the events cannot be watched: the caller keeps looking on its period.
DesktopEventWatch watch_desktop_events(std::function<void()> on_event);
void unwatch_desktop_events(DesktopEventWatch watch);

}  // namespace kelvane::platform
