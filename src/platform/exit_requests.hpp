#pragma once
// The system asking the program to end: a termination signal, the session ending, a close
// request to the program's hidden window. The program answers every one with its orderly
// exit (the desktop restored), as if the user had chosen to quit.
//
// Stand-in: SIGTERM, SIGINT and SIGHUP. Their handler only writes the signal's number to a
// pipe (async-signal-safe); a thread of the layer reads it and calls the handler there.
// standin::end_session() stands for the session ending (control.hpp).
// Win32: a hidden window of the layer, made on the calling thread (the main thread, whose
// loop runs its messages), answers WM_QUERYENDSESSION with TRUE and calls the handler for
// WM_ENDSESSION (the process may end as soon as that message returns, so the handler runs
// inside it) and for WM_CLOSE; console control events (Ctrl+C, closing the console,
// logoff, shutdown) call it from the system's handler thread.
#include <functional>

namespace kelvane::platform {

enum class ExitRequest {
    Terminate,   // SIGTERM
    Interrupt,   // SIGINT, Ctrl+C
    Hangup,      // SIGHUP, the console closed
    SessionEnd,  // logoff or shutdown
    Close,       // a close request to the program's hidden window
};

const char* exit_request_name(ExitRequest r);

// Starts watching (once per process; a later call replaces the handler). The handler may
// run on any thread and must not wait for the main thread, except for SessionEnd on
// Windows, which already runs on it.
void watch_exit_requests(std::function<void(ExitRequest)> handler);

}  // namespace kelvane::platform
