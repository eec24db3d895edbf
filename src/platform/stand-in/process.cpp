// Processes on the stand-in: real Linux processes. Every child is reaped by a small thread
// of its own, so a child nobody waits for leaves no zombie and its exit code is known.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "platform/detail/utf.hpp"
#include "platform/process.hpp"
#include "platform/stand-in/model.hpp"

extern char** environ;

namespace kelvane::platform {

namespace {

struct Child {
    bool exited = false;
    DWORD code = 0;
};
// Never destroyed: reaper threads may outlive main().
struct Children {
    std::mutex m;
    std::condition_variable cv;
    std::map<DWORD, Child> map;
};
Children& children() {
    static Children* c = new Children;
    return *c;
}

int pidfd_open(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

bool is_zombie(DWORD pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) return false;
    auto close = line.rfind(')');
    return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace

std::expected<DWORD, std::string> start_process(const StartProcess& request) {
    if (request.argv.empty() || request.argv.front().empty())
        return std::unexpected(std::string("no program to start"));
    // Explorer's program has no counterpart here: the start is recorded and nothing runs.
    if (const std::string prog = detail::ascii_lower(request.argv.front());
        prog == "explorer.exe" || prog == "c:\\windows\\explorer.exe") {
        standin::detail::Tx tx;
        record_call_locked(tx, "CreateProcessW", {build_command_line(request.argv)}, true);
        return tx.md.explorer_pid + 2;
    }
    std::vector<char*> argv;
    for (const auto& a : request.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!request.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.working_dir.c_str());
    pid_t pid = 0;
    // Hold the table's lock across the spawn so the reaper cannot record the exit first.
    std::unique_lock lk(children().m);
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return std::unexpected(std::string(std::strerror(rc)));
    children().map[static_cast<DWORD>(pid)] = Child{};
    lk.unlock();
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        DWORD code = WIFEXITED(status)     ? static_cast<DWORD>(WEXITSTATUS(status))
                     : WIFSIGNALED(status) ? static_cast<DWORD>(128 + WTERMSIG(status))
                                           : 1;
        {
            std::lock_guard g(children().m);
            children().map[static_cast<DWORD>(pid)] = Child{true, code};
        }
        children().cv.notify_all();
    }).detach();
    return static_cast<DWORD>(pid);
}

WaitOutcome wait_for_process(DWORD pid, int timeout_ms) {
    {
        std::unique_lock lk(children().m);
        auto it = children().map.find(pid);
        if (it != children().map.end()) {
            auto done = [&] { return children().map[pid].exited; };
            if (timeout_ms < 0)
                children().cv.wait(lk, done);
            else if (!children().cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), done))
                return WaitOutcome{WaitResult::TimedOut, std::nullopt};
            return WaitOutcome{WaitResult::Exited, children().map[pid].code};
        }
    }
    if (pid == 0) return WaitOutcome{};
    int fd = pidfd_open(static_cast<pid_t>(pid));
    if (fd < 0) return WaitOutcome{};
    pollfd p{fd, POLLIN, 0};
    int rc;
    do {
        rc = ::poll(&p, 1, timeout_ms < 0 ? -1 : timeout_ms);
    } while (rc < 0 && errno == EINTR);
    ::close(fd);
    if (rc == 0) return WaitOutcome{WaitResult::TimedOut, std::nullopt};
    if (rc < 0) return WaitOutcome{};
    return WaitOutcome{WaitResult::Exited, std::nullopt};
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

bool process_exists(DWORD pid) {
    if (pid == 0) return false;
    {
        std::lock_guard g(children().m);
        auto it = children().map.find(pid);
        if (it != children().map.end() && it->second.exited) return false;
    }
    {
        standin::detail::Tx tx;
        if (tx.md.procs.contains(pid)) return true;
    }
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return false;
    return !is_zombie(pid);
}

std::expected<std::string, std::string> own_executable_path() {
    char buf[4096];
    ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return std::unexpected(std::string(std::strerror(errno)));
    return std::string(buf, static_cast<std::size_t>(n));
}

std::optional<std::string> QueryFullProcessImageNameW(DWORD pid) {
    {
        standin::detail::Tx tx;
        auto it = tx.md.procs.find(pid);
        if (it != tx.md.procs.end()) {
            if (it->second.protected_process) return std::nullopt;
            return it->second.exe;
        }
    }
    char buf[4096];
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    ssize_t n = ::readlink(link.c_str(), buf, sizeof buf - 1);
    if (n <= 0) return std::nullopt;
    return std::string(buf, static_cast<std::size_t>(n));
}

}  // namespace kelvane::platform
