// Processes on the stand-in: real Linux processes. Every child is reaped by a small thread
// of its own, so a child nobody waits for leaves no zombie and its exit code is known.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/detail/utf.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/stand-in/net_control.hpp"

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

constexpr const char* kCommandLineVar = "KELVANE_SIM_COMMAND_LINE";

std::string sh_quote(std::string_view text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'')
            out += "'\\''";
        else
            out += c;
    }
    return out + "'";
}

// One command of a cmd text as cmd reads it: a caret outside quotes takes the next
// character as it is, an unescaped double quote opens or closes a quoted stretch.
struct CmdCommand {
    std::string text;                // as written
    std::vector<std::string> words;  // carets applied, quotes taken off ("a b" c -> a b, c)
    bool redirects = false;          // an unescaped < > | outside quotes
};

// The text after "/C" split into its commands at every "&" that is neither escaped nor
// quoted.
std::vector<CmdCommand> cmd_commands(std::string_view text) {
    std::vector<CmdCommand> out(1);
    std::string word;
    bool quoted = false, any = false, escaped = false;
    bool wquoted = false;  // inside a quoted stretch of a word, escaped quotes included
    auto end_word = [&] {
        if (any) out.back().words.push_back(std::exchange(word, {}));
        any = false;
    };
    for (char c : text) {
        if (escaped) {
            escaped = false;
            out.back().text += c;
            // An escaped quote is a plain character for cmd's operators, yet the command's
            // name and arguments are still delimited by it.
            if (c == '"') {
                wquoted = !wquoted;
                any = true;
                continue;
            }
            word += c;
            any = true;
            continue;
        }
        if (c == '^' && !quoted) {
            escaped = true;
            out.back().text += c;
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
            wquoted = !wquoted;
            any = true;
            out.back().text += c;
            continue;
        }
        if (!quoted && c == '&') {
            end_word();
            out.emplace_back();
            continue;
        }
        if (!quoted && (c == '<' || c == '>' || c == '|')) out.back().redirects = true;
        out.back().text += c;
        if (!wquoted && (c == ' ' || c == '\t')) {
            end_word();
            continue;
        }
        word += c;
        any = true;
    }
    end_word();
    return out;
}

// The text after "/C" as a /bin/sh script: its commands joined by "&" run one after the
// other; ping, del and rmdir become a pause, rm -f and rm -rf; any other command runs
// with the words cmd reads, or as written when it redirects (sh reads those the same way).
// A bare program name is looked up in `cwd` first, as cmd does, then on PATH.
std::optional<std::string> cmd_as_shell(std::string_view args, const std::filesystem::path& cwd) {
    if (args.size() < 2 || (args.substr(0, 2) != "/C" && args.substr(0, 2) != "/c")) return std::nullopt;
    std::string script;
    for (CmdCommand& command : cmd_commands(args.substr(2))) {
        if (auto r = command.text.find(">nul"); r != std::string::npos) {
            command = cmd_commands(command.text.erase(r, 4)).front();
        }
        const auto& words = command.words;
        if (words.empty()) continue;
        const std::string verb = detail::ascii_lower(words.front());
        std::string line;
        if (verb == "ping") {
            int count = 4;
            for (std::size_t i = 1; i + 1 < words.size(); ++i)
                if (words[i] == "-n") count = std::atoi(words[i + 1].c_str());
            line = "sleep " + std::to_string(count > 1 ? count - 1 : 0);
        } else if (verb == "del" || verb == "rmdir") {
            line = verb == "del" ? "rm -f" : "rm -rf";
            for (std::size_t i = 1; i < words.size(); ++i)
                // Switches are a slash and one letter; stand-in paths begin with a slash too.
                if (!(words[i].size() == 2 && words[i].front() == '/')) line += " -- " + sh_quote(words[i]);
        } else if (command.redirects) {
            line = command.text;
        } else {
            for (const std::string& w : words) {
                if (!line.empty()) line += ' ';
                std::error_code ec;
                if (line.empty() && w.find('/') == std::string::npos && std::filesystem::is_regular_file(cwd / w, ec))
                    line += sh_quote((cwd / w).string());
                else
                    line += sh_quote(w);
            }
        }
        if (!script.empty()) script += "; ";
        script += line;
    }
    return script;
}

// cmd.exe by its name or by its path in the system folder.
bool is_cmd_program(std::string_view program) {
    const std::string prog = detail::ascii_lower(program);
    if (prog == "cmd" || prog == "cmd.exe") return true;
    auto system = GetSystemDirectoryW();
    if (!system) return false;
    return prog == detail::ascii_lower((std::filesystem::path(*system) / "cmd.exe").string());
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
    const std::string command_line = request.raw_arguments
                                         ? "\"" + request.argv.front() + "\" " + *request.raw_arguments
                                         : build_command_line(request.argv);
    std::vector<std::string> args;
    if (is_cmd_program(request.argv.front())) {
        standin::detail::Tx tx;
        record_call_locked(tx, "CreateProcessW", {command_line, request.no_window ? "CREATE_NO_WINDOW" : ""}, true);
        // The text after the program, which may be quoted and hold blanks.
        std::size_t after = command_line.front() == '"' ? command_line.find('"', 1) : 0;
        after = after == std::string::npos ? command_line.size() : command_line.find(' ', after);
        std::error_code ec;
        const std::filesystem::path cwd = request.working_dir.empty() ? std::filesystem::current_path(ec)
                                                                      : std::filesystem::path(request.working_dir);
        auto script = cmd_as_shell(
            after == std::string::npos ? std::string_view() : std::string_view(command_line).substr(after + 1), cwd);
        if (!script) return std::unexpected(std::string("The system cannot find the file specified."));
        args = {"/bin/sh", "-c", *script};
    } else {
        args = split_command_line(command_line);
        if (args.empty()) return std::unexpected(std::string("no program to start"));
        args.front() = request.argv.front();
    }
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The child's environment: ours, with its own command line in place of ours.
    std::vector<std::string> env_text;
    const std::string cl_key = std::string(kCommandLineVar) + "=";
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).substr(0, cl_key.size()) != cl_key) env_text.emplace_back(*e);
    env_text.push_back(cl_key + command_line);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!request.working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, request.working_dir.c_str());
    pid_t pid = 0;
    // Hold the table's lock across the spawn so the reaper cannot record the exit first.
    std::unique_lock lk(children().m);
    int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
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

std::optional<std::string> GetCommandLineW() {
    std::vector<std::string> own;
    {
        std::ifstream in("/proc/self/cmdline", std::ios::binary);
        std::string arg;
        while (std::getline(in, arg, '\0')) own.push_back(arg);
    }
    // The line our starter gave us, as long as it is still ours: a program that started us
    // some other way leaves its own line in the environment.
    if (const char* line = std::getenv(kCommandLineVar)) {
        auto args = split_command_line(line);
        if (!own.empty() && args.size() == own.size() && std::equal(args.begin() + 1, args.end(), own.begin() + 1))
            return std::string(line);
    }
    return build_command_line(own);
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

namespace standin {

void add_foreign_process(DWORD pid, std::string exe, std::uint64_t created, bool protected_process) {
    detail::Tx tx;
    tx.md.procs[pid] = detail::ForeignProc{std::move(exe), protected_process, created};
}

void remove_foreign_process(DWORD pid) {
    detail::Tx tx;
    tx.md.procs.erase(pid);
}

}  // namespace standin

}  // namespace kelvane::platform
