// Termination signals of the stand-in: a self-pipe, so that the signal handler does
// nothing but one write and the program's code runs on an ordinary thread.
#include "platform/exit_requests.hpp"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <thread>

#include "base/guarded.hpp"
#include "platform/stand-in/control.hpp"

namespace kelvane::platform {

namespace {

constexpr unsigned char kSessionEnd = 0xFE;

int g_pipe[2] = {-1, -1};  // written by the signal handler, so a plain int array

base::Guarded<std::function<void(ExitRequest)>>& handler_slot() {
    static base::Guarded<std::function<void(ExitRequest)>> slot;
    return slot;
}

extern "C" void on_exit_signal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] auto n = ::write(g_pipe[1], &b, 1);
    errno = saved;
}

void watch_pipe() {
    for (;;) {
        unsigned char b = 0;
        const ssize_t n = ::read(g_pipe[0], &b, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        ExitRequest r = ExitRequest::Terminate;
        if (b == SIGINT)
            r = ExitRequest::Interrupt;
        else if (b == SIGHUP)
            r = ExitRequest::Hangup;
        else if (b == kSessionEnd)
            r = ExitRequest::SessionEnd;
        auto handler = handler_slot().get();
        if (handler) handler(r);
    }
}

void start_once() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (::pipe2(g_pipe, O_CLOEXEC) != 0) return;
        // A full pipe drops the byte rather than blocking the signal handler.
        ::fcntl(g_pipe[1], F_SETFL, ::fcntl(g_pipe[1], F_GETFL) | O_NONBLOCK);
        std::thread(watch_pipe).detach();
        struct sigaction sa {};
        sa.sa_handler = on_exit_signal;
        sigemptyset(&sa.sa_mask);
        sa.sa_flags = SA_RESTART;
        for (int sig : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(sig, &sa, nullptr);
    });
}

}  // namespace

const char* exit_request_name(ExitRequest r) {
    switch (r) {
    case ExitRequest::Terminate: return "SIGTERM";
    case ExitRequest::Interrupt: return "SIGINT";
    case ExitRequest::Hangup: return "SIGHUP";
    case ExitRequest::SessionEnd: return "the session ending";
    case ExitRequest::Close: return "a close request";
    }
    return "an exit request";
}

void watch_exit_requests(std::function<void(ExitRequest)> handler) {
    handler_slot().set(std::move(handler));
    start_once();
}

namespace standin {

void end_session() {
    if (g_pipe[1] < 0) return;
    const unsigned char b = kSessionEnd;
    [[maybe_unused]] auto n = ::write(g_pipe[1], &b, 1);
}

}  // namespace standin

}  // namespace kelvane::platform
