// Single-instance rule on Windows: a named mutex in the session's namespace says who
// runs; a named pipe takes the later launches. Both ends check that the other process
// belongs to the same user (or, when its token cannot be read, the same session).
#include "shell/single_instance.hpp"

#include <windows.h>

#include <cstdio>
#include <thread>
#include <utility>
#include <vector>

#include "base/diag.hpp"

namespace kelvane::shell {
namespace {

std::wstring widen(std::string_view s) {
    if (s.empty()) return {};
    int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
    std::wstring out(static_cast<std::size_t>(n), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), out.data(), n);
    return out;
}

std::string safe_name(std::string_view identifier) {
    std::string out;
    for (char c : identifier) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                        c == '-' || c == '_';
        out.push_back(ok ? c : '_');
    }
    return out.empty() ? std::string("app") : out;
}

struct Handle {
    HANDLE h = nullptr;
    Handle() = default;
    explicit Handle(HANDLE x) : h(x == INVALID_HANDLE_VALUE ? nullptr : x) {}
    ~Handle() {
        if (h) ::CloseHandle(h);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    Handle(Handle&& o) noexcept : h(std::exchange(o.h, nullptr)) {}
    Handle& operator=(Handle&& o) noexcept {
        if (this != &o) {
            if (h) ::CloseHandle(h);
            h = std::exchange(o.h, nullptr);
        }
        return *this;
    }
    explicit operator bool() const { return h != nullptr; }
};

std::vector<unsigned char> token_user(HANDLE process) {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
    Handle t(token);
    DWORD len = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &len);
    if (len == 0) return {};
    std::vector<unsigned char> buf(len);
    if (!::GetTokenInformation(token, TokenUser, buf.data(), len, &len)) return {};
    return buf;
}

bool same_user_as(DWORD pid) {
    Handle other(::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
    auto mine = token_user(::GetCurrentProcess());
    if (other && !mine.empty()) {
        auto theirs = token_user(other.h);
        if (!theirs.empty()) {
            auto* a = reinterpret_cast<TOKEN_USER*>(mine.data());
            auto* b = reinterpret_cast<TOKEN_USER*>(theirs.data());
            return ::EqualSid(a->User.Sid, b->User.Sid) != FALSE;
        }
    }
    // An elevated copy's token is closed to us; the session still has to match.
    DWORD my_session = 0, their_session = 0;
    return ::ProcessIdToSessionId(::GetCurrentProcessId(), &my_session) &&
           ::ProcessIdToSessionId(pid, &their_session) && my_session == their_session;
}

// Waits for an overlapped operation; false on failure, time-out or stop.
bool finish_io(HANDLE h, OVERLAPPED& ov, BOOL started, DWORD& done, HANDLE stop, DWORD timeout_ms) {
    if (!started && ::GetLastError() != ERROR_IO_PENDING) return false;
    HANDLE events[2] = {ov.hEvent, stop};
    DWORD r = ::WaitForMultipleObjects(stop ? 2 : 1, events, FALSE, timeout_ms);
    if (r != WAIT_OBJECT_0) {
        ::CancelIo(h);
        ::GetOverlappedResult(h, &ov, &done, TRUE);
        return false;
    }
    return ::GetOverlappedResult(h, &ov, &done, FALSE) != FALSE;
}

bool read_exact(HANDLE h, char* out, DWORD n, HANDLE stop, DWORD timeout_ms) {
    DWORD got = 0;
    while (got < n) {
        Handle ev(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = ev.h;
        DWORD done = 0;
        BOOL ok = ::ReadFile(h, out + got, n - got, nullptr, &ov);
        if (!finish_io(h, ov, ok, done, stop, timeout_ms) || done == 0) return false;
        got += done;
    }
    return true;
}

bool write_all(HANDLE h, const char* data, DWORD n, HANDLE stop, DWORD timeout_ms) {
    DWORD sent = 0;
    while (sent < n) {
        Handle ev(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
        OVERLAPPED ov{};
        ov.hEvent = ev.h;
        DWORD done = 0;
        BOOL ok = ::WriteFile(h, data + sent, n - sent, nullptr, &ov);
        if (!finish_io(h, ov, ok, done, stop, timeout_ms) || done == 0) return false;
        sent += done;
    }
    return true;
}

constexpr char kAck = 'K';
constexpr DWORD kIoTimeoutMs = 2000;
constexpr DWORD kReplyTimeoutMs = 10000;

class Win32Guard final : public InstanceGuard {
public:
    Win32Guard(HANDLE mutex, std::wstring pipe, SecondLaunchCallback cb)
        : mutex_(mutex),
          pipe_name_(std::move(pipe)),
          callback_(std::move(cb)),
          stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {
        thread_ = std::thread([this] { listen(); });
    }
    ~Win32Guard() override {
        if (stop_) ::SetEvent(stop_.h);
        if (thread_.joinable()) thread_.join();
    }

private:
    void listen() {
        for (;;) {
            // A fresh first instance every time: if someone else owns the name, stop.
            Handle pipe(::CreateNamedPipeW(pipe_name_.c_str(),
                                           PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                           PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                           1, 4096, 4096, 0, nullptr));
            if (!pipe) {
                base::diag("shell", "single instance: cannot create the pipe (" +
                                        std::to_string(static_cast<unsigned long>(::GetLastError())) + ")");
                return;
            }
            Handle ev(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
            OVERLAPPED ov{};
            ov.hEvent = ev.h;
            DWORD done = 0;
            BOOL ok = ::ConnectNamedPipe(pipe.h, &ov);
            bool connected = ::GetLastError() == ERROR_PIPE_CONNECTED && !ok;
            if (!connected) connected = finish_io(pipe.h, ov, ok, done, stop_.h, INFINITE);
            if (::WaitForSingleObject(stop_.h, 0) == WAIT_OBJECT_0) return;
            if (connected) serve(pipe.h);
            // Disconnecting drops what the client has not read yet; only the next client
            // needs the instance free, so a stopping listener just closes it.
            if (::WaitForSingleObject(stop_.h, 0) == WAIT_OBJECT_0) return;
            ::DisconnectNamedPipe(pipe.h);
        }
    }

    void serve(HANDLE pipe) {
        ULONG pid = 0;
        if (!::GetNamedPipeClientProcessId(pipe, &pid) || !same_user_as(pid)) {
            base::diag("shell", "single instance: refused a launch of another user");
            return;
        }
        unsigned char head[4];
        if (!read_exact(pipe, reinterpret_cast<char*>(head), 4, stop_.h, kIoTimeoutMs)) return;
        std::size_t len = head[0] | (head[1] << 8) | (head[2] << 16) | (std::size_t(head[3]) << 24);
        if (len > kMaxSecondLaunchBytes) return;
        std::string body(len, '\0');
        if (!read_exact(pipe, body.data(), static_cast<DWORD>(len), stop_.h, kIoTimeoutMs)) return;
        SecondLaunch launch;
        if (!decode_second_launch(body, launch)) {
            base::diag("shell", "single instance: unreadable hand-over dropped");
            return;
        }
        // The answer goes out before the launch is acted on: a `--quit` ends this process,
        // and an answer still in the pipe then would be lost, so the launch would report a
        // failure although it was taken. The client closes once it has read the answer.
        if (!write_all(pipe, &kAck, 1, stop_.h, kIoTimeoutMs)) return;
        char c;
        read_exact(pipe, &c, 1, nullptr, kIoTimeoutMs);
        if (callback_) callback_(std::move(launch));
    }

    Handle mutex_;
    std::wstring pipe_name_;
    SecondLaunchCallback callback_;
    Handle stop_;
    std::thread thread_;
};

ClaimResult unguarded(std::string error) {
    base::diag("shell", "single instance: " + error + "; running without the rule");
    ClaimResult r;
    r.error = std::move(error);
    return r;
}

ClaimResult hand_over(const std::wstring& pipe_name, const SecondLaunch& self, std::chrono::milliseconds timeout) {
    ClaimResult result;
    result.outcome = ClaimOutcome::HandOverFailed;
    const DWORD start = ::GetTickCount();
    const DWORD limit = static_cast<DWORD>(timeout.count());
    auto left = [&]() -> DWORD {
        DWORD spent = ::GetTickCount() - start;
        return spent >= limit ? 0 : limit - spent;
    };
    Handle pipe;
    for (;;) {
        pipe = Handle(::CreateFileW(pipe_name.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_OVERLAPPED | SECURITY_SQOS_PRESENT | SECURITY_IDENTIFICATION, nullptr));
        if (pipe) break;
        const DWORD err = ::GetLastError();
        if (left() == 0) {
            result.error = "the running copy cannot be reached (" + std::to_string(err) + ")";
            return result;
        }
        if (err == ERROR_PIPE_BUSY)
            ::WaitNamedPipeW(pipe_name.c_str(), left() < 100 ? left() : 100);
        else
            ::Sleep(10);
    }
    ULONG pid = 0;
    if (!::GetNamedPipeServerProcessId(pipe.h, &pid) || !same_user_as(pid)) {
        result.error = "the pipe belongs to another user";
        return result;
    }
    ::AllowSetForegroundWindow(pid);
    const std::string msg = encode_second_launch(self);
    char ack = 0;
    // Reaching the running copy is bounded by the caller's time-out; once reached, its
    // answer gets a wait of its own, so a busy or slow machine does not turn a taken
    // hand-over into a failed one.
    if (msg.size() - 4 > kMaxSecondLaunchBytes ||
        !write_all(pipe.h, msg.data(), static_cast<DWORD>(msg.size()), nullptr, kReplyTimeoutMs) ||
        !read_exact(pipe.h, &ack, 1, nullptr, kReplyTimeoutMs) || ack != kAck) {
        result.error = "the running copy did not take the hand-over";
        return result;
    }
    result.outcome = ClaimOutcome::HandedOver;
    return result;
}

}  // namespace

InstanceNames single_instance_names(std::string_view identifier) {
    const std::string name = safe_name(identifier);
    DWORD session = 0;
    ::ProcessIdToSessionId(::GetCurrentProcessId(), &session);
    InstanceNames names;
    names.lock = "Local\\" + name + ".single-instance";
    names.channel = "\\\\.\\pipe\\" + name + ".single-instance." + std::to_string(session);
    return names;
}

ClaimResult claim_single_instance(const SingleInstanceOptions& options, const SecondLaunch& self,
                                  SecondLaunchCallback on_second_launch) {
    const InstanceNames names = single_instance_names(options.identifier);
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, widen(names.lock).c_str());
    if (!mutex) return unguarded("cannot create the mutex (" + std::to_string(::GetLastError()) + ")");
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return hand_over(widen(names.channel), self, options.reach_timeout);
    }
    ClaimResult result;
    result.outcome = ClaimOutcome::Primary;
    result.guard = std::make_unique<Win32Guard>(mutex, widen(names.channel), std::move(on_second_launch));
    return result;
}

}  // namespace kelvane::shell
