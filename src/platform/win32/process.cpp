// Processes over kernel32.
#include "platform/win32/common.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace kelvane::platform {

using namespace win32;

namespace {
// Handles of the processes we started that are still running or not yet seen to end, so
// their exit code stays readable. A handle goes once its child has been waited for to the
// end, or at the next start when the child ended unwaited, and only its exit code stays: a
// program that starts children without waiting (a launcher) holds no more handles than it
// has children running.
struct Children {
    std::map<DWORD, ::HANDLE> running;
    std::map<DWORD, ::DWORD> ended;  // exit codes of children that ended (a bounded number)
};
std::mutex g_m;
Children g_children;
constexpr std::size_t kEndedKept = 256;

std::string last_error_text() {
    const ::DWORD code = ::GetLastError();
    return FormatMessageW(code).value_or("error " + std::to_string(code));
}

// Under g_m.
void keep_exit_code(DWORD pid, ::DWORD code) {
    if (g_children.ended.size() >= kEndedKept && !g_children.ended.contains(pid))
        g_children.ended.erase(g_children.ended.begin());
    g_children.ended[pid] = code;
}

// Under g_m: closes the handles of children that have ended, keeping their exit codes.
void sweep_ended_children() {
    for (auto it = g_children.running.begin(); it != g_children.running.end();) {
        ::DWORD code = 0;
        if (::WaitForSingleObject(it->second, 0) == WAIT_OBJECT_0 && ::GetExitCodeProcess(it->second, &code)) {
            ::CloseHandle(it->second);
            keep_exit_code(it->first, code);
            it = g_children.running.erase(it);
        } else {
            ++it;
        }
    }
}
}  // namespace

std::expected<DWORD, std::string> start_process(const StartProcess& request) {
    if (request.argv.empty() || request.argv.front().empty())
        return std::unexpected(std::string("no program to start"));
    std::wstring cmd = wide(request.raw_arguments ? "\"" + request.argv.front() + "\" " + *request.raw_arguments
                                                  : build_command_line(request.argv));
    const std::wstring dir = wide(request.working_dir);
    STARTUPINFOW si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    const ::DWORD flags = CREATE_UNICODE_ENVIRONMENT | (request.no_window ? CREATE_NO_WINDOW : 0);
    if (!::CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, FALSE, flags, nullptr,
                          request.working_dir.empty() ? nullptr : dir.c_str(), &si, &pi))
        return std::unexpected(last_error_text());
    ::CloseHandle(pi.hThread);
    std::lock_guard g(g_m);
    sweep_ended_children();
    // The system may give a pid of ours that ended to a new child: the new one is meant now.
    if (auto old = g_children.running.find(pi.dwProcessId); old != g_children.running.end()) {
        ::CloseHandle(old->second);
        g_children.running.erase(old);
    }
    g_children.ended.erase(pi.dwProcessId);
    g_children.running[pi.dwProcessId] = pi.hProcess;
    return static_cast<DWORD>(pi.dwProcessId);
}

WaitOutcome wait_for_process(DWORD pid, int timeout_ms) {
    ::HANDLE h = nullptr;
    ::HANDLE kept = nullptr;  // the map's handle of our child, when this is one
    {
        std::lock_guard g(g_m);
        if (auto it = g_children.running.find(pid); it != g_children.running.end()) {
            // A copy of our own to wait on, so another thread that closes the map's handle
            // meanwhile cannot pull it from under this wait.
            kept = it->second;
            if (!::DuplicateHandle(::GetCurrentProcess(), kept, ::GetCurrentProcess(), &h, 0, FALSE,
                                   DUPLICATE_SAME_ACCESS))
                h = nullptr;
        } else if (auto e = g_children.ended.find(pid); e != g_children.ended.end()) {
            return WaitOutcome{WaitResult::Exited, e->second};
        }
    }
    if (!h) h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return WaitOutcome{};
    const ::DWORD r = ::WaitForSingleObject(h, timeout_ms < 0 ? INFINITE : static_cast<::DWORD>(timeout_ms));
    WaitOutcome out;
    if (r == WAIT_OBJECT_0) {
        out.result = WaitResult::Exited;
        ::DWORD code = 0;
        if (::GetExitCodeProcess(h, &code)) out.exit_code = code;
    } else if (r == WAIT_TIMEOUT) {
        out.result = WaitResult::TimedOut;
    }
    ::CloseHandle(h);
    if (kept && r == WAIT_OBJECT_0) {
        // Waited for to the end: the child's handle goes and its exit code stays, unless
        // another thread's wait or a new child of the same pid dealt with the entry first.
        std::lock_guard g(g_m);
        if (auto it = g_children.running.find(pid); it != g_children.running.end() && it->second == kept) {
            ::CloseHandle(kept);
            g_children.running.erase(it);
            if (out.exit_code) keep_exit_code(pid, *out.exit_code);
        }
    }
    return out;
}

DWORD GetCurrentProcessId() { return ::GetCurrentProcessId(); }

bool process_exists(DWORD pid) {
    if (pid == 0) return false;
    ::HANDLE h = ::OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return ::GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = ::WaitForSingleObject(h, 0) == WAIT_TIMEOUT;
    ::CloseHandle(h);
    return running;
}

std::expected<std::string, std::string> own_executable_path() {
    std::vector<wchar_t> buf(MAX_PATH);
    for (;;) {
        ::DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<::DWORD>(buf.size()));
        if (n == 0) return std::unexpected(last_error_text());
        if (n < buf.size()) return narrow(buf.data(), n);
        if (buf.size() > 32768) return std::unexpected(std::string("path too long"));
        buf.resize(buf.size() * 2);
    }
}

std::optional<std::string> GetCommandLineW() {
    const wchar_t* line = ::GetCommandLineW();
    if (!line) return std::string();
    const std::u16string_view w(reinterpret_cast<const char16_t*>(line));
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char16_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return std::nullopt;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return detail::utf16_to_utf8(w);
}

std::optional<std::string> QueryFullProcessImageNameW(DWORD pid) {
    ::HANDLE h = ::OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
    if (!h) return std::nullopt;
    wchar_t buf[1024];
    ::DWORD size = 1024;
    const bool ok = ::QueryFullProcessImageNameW(h, 0, buf, &size) != FALSE;
    ::CloseHandle(h);
    if (!ok) return std::nullopt;
    return narrow(buf, size);
}

}  // namespace kelvane::platform

namespace kelvane::platform {

using namespace win32;

// ---- children with pipes ------------------------------------------------------------

std::string child_command_line(const ChildStart& start) {
    if (start.argv.empty()) return {};
    // The program always in double quotes, as the shells' command lines begin.
    std::string line = "\"";
    line += start.argv.front();
    line += '"';
    if (start.raw_arguments) {
        line += ' ';
        return line + *start.raw_arguments;
    }
    if (start.argv.size() > 1) {
        line += ' ';
        line += build_command_line({start.argv.begin() + 1, start.argv.end()});
    }
    return line;
}

namespace {

std::string os_error_text(::DWORD code) {
    std::string message = FormatMessageW(code).value_or("error");
    return message + " (os error " + std::to_string(code) + ")";
}

class HandlePipe final : public OutputPipe {
public:
    explicit HandlePipe(::HANDLE h) : h_(h) {}
    ~HandlePipe() override { ::CloseHandle(h_); }
    std::expected<std::size_t, std::string> read(char* into, std::size_t size) override {
        ::DWORD got = 0;
        const ::DWORD want = static_cast<::DWORD>(std::min<std::size_t>(size, 1u << 20));
        if (::ReadFile(h_, into, want, &got, nullptr)) return static_cast<std::size_t>(got);
        const ::DWORD code = ::GetLastError();
        // Every writer has closed its end.
        if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
        return std::unexpected(os_error_text(code));
    }

private:
    ::HANDLE h_;
};

class Win32Child final : public Child {
public:
    Win32Child(::DWORD pid, ::HANDLE process, ::HANDLE job, ::HANDLE out, ::HANDLE err)
        : pid_(pid), process_(process), job_(job) {
        if (out) out_ = std::make_unique<HandlePipe>(out);
        if (err) err_ = std::make_unique<HandlePipe>(err);
    }
    // Closing the job (kill-on-close) ends whatever of it still runs.
    ~Win32Child() override {
        ::CloseHandle(process_);
        if (job_) ::CloseHandle(job_);
    }
    DWORD pid() const override { return pid_; }
    std::expected<std::optional<DWORD>, std::string> wait(int timeout_ms) override {
        const ::DWORD r = ::WaitForSingleObject(process_, timeout_ms < 0 ? INFINITE : static_cast<::DWORD>(timeout_ms));
        if (r == WAIT_TIMEOUT) return std::optional<DWORD>();
        if (r != WAIT_OBJECT_0) return std::unexpected(os_error_text(::GetLastError()));
        ::DWORD code = 0;
        if (!::GetExitCodeProcess(process_, &code)) return std::unexpected(os_error_text(::GetLastError()));
        return std::optional<DWORD>(code);
    }
    bool terminate(DWORD exit_code) override { return ::TerminateProcess(process_, exit_code) != FALSE; }
    bool terminate_tree(DWORD exit_code) override {
        if (job_ && ::TerminateJobObject(job_, exit_code)) return true;
        return terminate(exit_code);
    }
    std::unique_ptr<OutputPipe> take_stdout() override { return std::move(out_); }
    std::unique_ptr<OutputPipe> take_stderr() override { return std::move(err_); }

private:
    ::DWORD pid_;
    ::HANDLE process_;
    ::HANDLE job_;
    std::unique_ptr<OutputPipe> out_, err_;
};

// A job object whose processes end when its last handle is closed.
::HANDLE kill_on_close_job() {
    ::HANDLE job = ::CreateJobObjectW(nullptr, nullptr);
    if (!job) return nullptr;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
    info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!::SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info)) {
        ::CloseHandle(job);
        return nullptr;
    }
    return job;
}

::HANDLE open_null(::DWORD access) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    ::HANDLE h = ::CreateFileW(L"NUL", access, FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0, nullptr);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

}  // namespace

std::expected<std::unique_ptr<Child>, std::string> start_child(const ChildStart& start) {
    if (start.argv.empty() || start.argv.front().empty()) return std::unexpected(std::string("no program to start"));
    std::vector<::HANDLE> owned;  // the parent's handles that go once the child has its copies
    auto close_owned = [&] {
        for (::HANDLE h : owned)
            if (h) ::CloseHandle(h);
    };
    auto fail = [&](::DWORD code) {
        close_owned();
        return std::unexpected(os_error_text(code));
    };
    ::HANDLE in = open_null(GENERIC_READ);
    if (!in) return fail(::GetLastError());
    owned.push_back(in);
    ::HANDLE out_r = nullptr, out_w = nullptr, err_r = nullptr, err_w = nullptr;
    if (start.output == ChildOutput::Pipes) {
        SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
        if (!::CreatePipe(&out_r, &out_w, &sa, 0)) return fail(::GetLastError());
        owned.push_back(out_w);
        if (!::CreatePipe(&err_r, &err_w, &sa, 0)) {
            ::CloseHandle(out_r);
            return fail(::GetLastError());
        }
        owned.push_back(err_w);
        // Our read ends stay ours.
        ::SetHandleInformation(out_r, HANDLE_FLAG_INHERIT, 0);
        ::SetHandleInformation(err_r, HANDLE_FLAG_INHERIT, 0);
    } else {
        out_w = open_null(GENERIC_WRITE);
        err_w = open_null(GENERIC_WRITE);
        owned.push_back(out_w);
        owned.push_back(err_w);
        if (!out_w || !err_w) return fail(::GetLastError());
    }
    auto close_read_ends = [&] {
        if (out_r) ::CloseHandle(out_r);
        if (err_r) ::CloseHandle(err_r);
    };
    STARTUPINFOEXW six{};
    six.StartupInfo.cb = sizeof six;
    six.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    six.StartupInfo.hStdInput = in;
    six.StartupInfo.hStdOutput = out_w;
    six.StartupInfo.hStdError = err_w;
    // Only these three are inherited: a pipe of another run started at the same moment
    // must not stay open in this child.
    ::HANDLE inherit[3] = {in, out_w, err_w};
    std::vector<char> list_buf;
    ::SIZE_T list_size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
    list_buf.resize(list_size);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_buf.data());
    bool have_list = list_size > 0 && ::InitializeProcThreadAttributeList(list, 1, 0, &list_size) &&
                     ::UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit, sizeof inherit,
                                                 nullptr, nullptr);
    if (have_list)
        six.lpAttributeList = list;
    else
        six.StartupInfo.cb = sizeof six.StartupInfo;  // a plain STARTUPINFOW then
    ::HANDLE job = start.job ? kill_on_close_job() : nullptr;
    // Suspended until it is in its job, so nothing it starts escapes the job.
    const ::DWORD flags = CREATE_UNICODE_ENVIRONMENT | start.creation_flags |
                          (have_list ? EXTENDED_STARTUPINFO_PRESENT : 0) | (job ? CREATE_SUSPENDED : 0);
    std::wstring cmd = wide(child_command_line(start));
    const std::wstring app = wide(start.application);
    PROCESS_INFORMATION pi{};
    const bool ok = ::CreateProcessW(start.application.empty() ? nullptr : app.c_str(), cmd.data(), nullptr, nullptr,
                                     TRUE, flags, nullptr, nullptr, &six.StartupInfo, &pi) != FALSE;
    const ::DWORD code = ok ? 0 : ::GetLastError();
    if (have_list) ::DeleteProcThreadAttributeList(list);
    if (!ok) {
        if (job) ::CloseHandle(job);
        close_read_ends();
        return fail(code);
    }
    if (job) {
        if (!::AssignProcessToJobObject(job, pi.hProcess)) {
            ::CloseHandle(job);
            job = nullptr;
        }
        ::ResumeThread(pi.hThread);
    }
    ::CloseHandle(pi.hThread);
    close_owned();
    return std::make_unique<Win32Child>(pi.dwProcessId, pi.hProcess, job, out_r, err_r);
}

std::optional<std::string> oem_to_utf8(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 0x7FFFFFFFu) return std::nullopt;
    const int n = ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
    if (n <= 0) return std::nullopt;
    std::u16string w(static_cast<std::size_t>(n), u'\0');
    ::MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()),
                          reinterpret_cast<wchar_t*>(w.data()), n);
    return detail::utf16_to_utf8(w);
}

}  // namespace kelvane::platform
