// Processes over kernel32.
#include "platform/win32/common.hpp"

#include <map>
#include <mutex>
#include <vector>

namespace kelvane::platform {

using namespace win32;

namespace {
// Handles of the processes we started, kept so their exit code stays readable.
std::mutex g_m;
std::map<DWORD, ::HANDLE> g_children;

std::string last_error_text() {
    const ::DWORD code = ::GetLastError();
    return FormatMessageW(code).value_or("error " + std::to_string(code));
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
    g_children[pi.dwProcessId] = pi.hProcess;
    return static_cast<DWORD>(pi.dwProcessId);
}

WaitOutcome wait_for_process(DWORD pid, int timeout_ms) {
    ::HANDLE h = nullptr;
    bool own = false;
    {
        std::lock_guard g(g_m);
        auto it = g_children.find(pid);
        if (it != g_children.end()) {
            h = it->second;
            own = true;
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
    if (!own) ::CloseHandle(h);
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
