// Processes on the stand-in: real Linux processes. Every child is reaped by a small thread
// of its own, so a child nobody waits for leaves no zombie and its exit code is known.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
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

struct ChildEntry {
    bool exited = false;
    DWORD code = 0;
    std::optional<DWORD> forced;  // the exit code a termination asked for
};
// Never destroyed: reaper threads may outlive main().
struct Children {
    std::mutex m;
    std::condition_variable cv;
    std::map<DWORD, ChildEntry> map;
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

// The file name of a program path, lower case ("C:\x\CMD.EXE" and "/x/cmd.exe" give cmd.exe).
std::string program_file_name(std::string_view program) {
    const auto slash = program.find_last_of("/\\");
    return detail::ascii_lower(slash == std::string_view::npos ? program : program.substr(slash + 1));
}

bool is_powershell_program(std::string_view program) {
    const std::string name = program_file_name(program);
    return name == "powershell.exe" || name == "powershell";
}

// cmd's "/d /s /c "<text>"": the switches before /c, then the text; with /s the first and
// the last double quote of the text are taken off. Nothing when there is no /c or no /s
// (the older "/C" texts below take those).
std::optional<std::string> cmd_s_text(std::string_view args) {
    bool strip = false;
    std::size_t i = 0;
    for (;;) {
        while (i < args.size() && args[i] == ' ') ++i;
        if (i + 1 >= args.size() || args[i] != '/') return std::nullopt;
        const char sw = static_cast<char>(std::tolower(static_cast<unsigned char>(args[i + 1])));
        i += 2;
        if (sw == 's') strip = true;
        if (sw == 'c') break;
    }
    if (!strip) return std::nullopt;
    std::string text(args.substr(std::min(i + 1, args.size())));
    if (const auto first = text.find('"'); first != std::string::npos) {
        text.erase(first, 1);
        if (const auto last = text.rfind('"'); last != std::string::npos) text.erase(last, 1);
    }
    return text;
}

// What a PowerShell command line runs here: the text of -Command, or the file of -File.
std::vector<std::string> powershell_as_shell(std::string_view command_line) {
    const auto args = split_command_line(command_line);
    for (std::size_t i = 1; i + 1 < args.size(); ++i) {
        if (detail::iequals(args[i], "-Command")) {
            std::string text = args[i + 1];
            if (text.starts_with(kPowerShellUtf8Prefix)) text.erase(0, kPowerShellUtf8Prefix.size());
            return {"/bin/sh", "-c", text};
        }
        if (detail::iequals(args[i], "-File")) {
            std::string path = args[i + 1];
            std::replace(path.begin(), path.end(), '\\', '/');
            return {"/bin/sh", path};
        }
    }
    return {"/bin/sh", "-c", ""};
}

// The argv that runs `program` with this Windows command line here: the command processor
// and PowerShell as /bin/sh, anything else as itself with the line split by Windows' rules.
std::expected<std::vector<std::string>, std::string> posix_args(const std::string& program,
                                                                const std::string& command_line, bool no_window,
                                                                const std::string& working_dir) {
    if (is_cmd_program(program) || program_file_name(program) == "cmd.exe") {
        standin::detail::Tx tx;
        record_call_locked(tx, "CreateProcessW", {command_line, no_window ? "CREATE_NO_WINDOW" : ""}, true);
        // The text after the program, which may be quoted and hold blanks.
        std::size_t after = command_line.front() == '"' ? command_line.find('"', 1) : 0;
        after = after == std::string::npos ? command_line.size() : command_line.find(' ', after);
        const std::string_view rest =
            after == std::string::npos ? std::string_view() : std::string_view(command_line).substr(after + 1);
        if (auto text = cmd_s_text(rest)) return std::vector<std::string>{"/bin/sh", "-c", *text};
        std::error_code ec;
        const std::filesystem::path cwd =
            working_dir.empty() ? std::filesystem::current_path(ec) : std::filesystem::path(working_dir);
        auto script = cmd_as_shell(rest, cwd);
        if (!script) return std::unexpected(std::string("The system cannot find the file specified."));
        return std::vector<std::string>{"/bin/sh", "-c", *script};
    }
    if (is_powershell_program(program)) return powershell_as_shell(command_line);
    auto args = split_command_line(command_line);
    if (args.empty()) return std::unexpected(std::string("no program to start"));
    args.front() = program;
    return args;
}

// The child's environment: ours, with its own command line in place of ours.
std::vector<std::string> child_environment(const std::string& command_line) {
    std::vector<std::string> env_text;
    const std::string cl_key = std::string(kCommandLineVar) + "=";
    for (char** e = environ; e && *e; ++e)
        if (std::string_view(*e).substr(0, cl_key.size()) != cl_key) env_text.emplace_back(*e);
    env_text.push_back(cl_key + command_line);
    return env_text;
}

// Starts the reaper of a child just spawned (the caller holds the table's lock).
void watch_child(pid_t pid) {
    children().map[static_cast<DWORD>(pid)] = ChildEntry{};
    std::thread([pid] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        DWORD code = WIFEXITED(status)     ? static_cast<DWORD>(WEXITSTATUS(status))
                     : WIFSIGNALED(status) ? static_cast<DWORD>(128 + WTERMSIG(status))
                                           : 1;
        {
            std::lock_guard g(children().m);
            auto& c = children().map[static_cast<DWORD>(pid)];
            c.exited = true;
            c.code = c.forced ? *c.forced : code;
        }
        children().cv.notify_all();
    }).detach();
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
    auto args = posix_args(request.argv.front(), command_line, request.no_window, request.working_dir);
    if (!args) return std::unexpected(std::move(args.error()));
    std::vector<char*> argv;
    for (const auto& a : *args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(command_line);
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
    watch_child(pid);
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

std::string os_error_text(int code) {
    return std::string(std::strerror(code)) + " (os error " + std::to_string(code) + ")";
}

class FdPipe final : public OutputPipe {
public:
    explicit FdPipe(int fd) : fd_(fd) {}
    ~FdPipe() override { ::close(fd_); }
    std::expected<std::size_t, std::string> read(char* into, std::size_t size) override {
        for (;;) {
            const ssize_t n = ::read(fd_, into, size);
            if (n >= 0) return static_cast<std::size_t>(n);
            if (errno != EINTR) return std::unexpected(os_error_text(errno));
        }
    }

private:
    int fd_;
};

class PosixChild final : public Child {
public:
    PosixChild(pid_t pid, bool job, int out, int err) : pid_(pid), job_(job) {
        if (out >= 0) out_ = std::make_unique<FdPipe>(out);
        if (err >= 0) err_ = std::make_unique<FdPipe>(err);
    }
    // A job's processes end with it, as a job object closed with kill-on-close.
    ~PosixChild() override {
        if (job_) ::killpg(pid_, SIGKILL);
    }
    DWORD pid() const override { return static_cast<DWORD>(pid_); }
    std::expected<std::optional<DWORD>, std::string> wait(int timeout_ms) override {
        std::unique_lock lk(children().m);
        auto done = [&] { return children().map[pid()].exited; };
        if (timeout_ms < 0)
            children().cv.wait(lk, done);
        else if (!children().cv.wait_for(lk, std::chrono::milliseconds(timeout_ms), done))
            return std::optional<DWORD>();
        return std::optional<DWORD>(children().map[pid()].code);
    }
    bool terminate(DWORD exit_code) override { return end(exit_code, false); }
    bool terminate_tree(DWORD exit_code) override { return end(exit_code, job_); }
    std::unique_ptr<OutputPipe> take_stdout() override { return std::move(out_); }
    std::unique_ptr<OutputPipe> take_stderr() override { return std::move(err_); }

private:
    bool end(DWORD exit_code, bool group) {
        {
            std::lock_guard g(children().m);
            auto& c = children().map[pid()];
            if (!c.exited) c.forced = exit_code;
        }
        // The group outlives its leader while any member runs, so this also reaches the
        // processes the child left behind.
        const int rc = group ? ::killpg(pid_, SIGKILL) : ::kill(pid_, SIGKILL);
        return rc == 0 || errno == ESRCH;
    }

    pid_t pid_;
    bool job_;
    std::unique_ptr<OutputPipe> out_, err_;
};

// The code points of CP866's upper half (0x80..0xFF).
constexpr char16_t kCp866High[128] = {
    0x0410, 0x0411, 0x0412, 0x0413, 0x0414, 0x0415, 0x0416, 0x0417, 0x0418, 0x0419, 0x041A, 0x041B, 0x041C,
    0x041D, 0x041E, 0x041F, 0x0420, 0x0421, 0x0422, 0x0423, 0x0424, 0x0425, 0x0426, 0x0427, 0x0428, 0x0429,
    0x042A, 0x042B, 0x042C, 0x042D, 0x042E, 0x042F, 0x0430, 0x0431, 0x0432, 0x0433, 0x0434, 0x0435, 0x0436,
    0x0437, 0x0438, 0x0439, 0x043A, 0x043B, 0x043C, 0x043D, 0x043E, 0x043F, 0x2591, 0x2592, 0x2593, 0x2502,
    0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510, 0x2514,
    0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550,
    0x256C, 0x2567, 0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C,
    0x2588, 0x2584, 0x258C, 0x2590, 0x2580, 0x0440, 0x0441, 0x0442, 0x0443, 0x0444, 0x0445, 0x0446, 0x0447,
    0x0448, 0x0449, 0x044A, 0x044B, 0x044C, 0x044D, 0x044E, 0x044F, 0x0401, 0x0451, 0x0404, 0x0454, 0x0407,
    0x0457, 0x040E, 0x045E, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x2116, 0x00A4, 0x25A0, 0x00A0,
};

}  // namespace

std::expected<std::unique_ptr<Child>, std::string> start_child(const ChildStart& start) {
    if (start.argv.empty() || start.argv.front().empty()) return std::unexpected(std::string("no program to start"));
    const std::string program = start.application.empty() ? start.argv.front() : start.application;
    const std::string command_line = child_command_line(start);
    auto args = posix_args(program, command_line, (start.creation_flags & CREATE_NO_WINDOW) != 0, {});
    if (!args) return std::unexpected(std::move(args.error()));
    std::vector<char*> argv;
    for (const auto& a : *args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::string> env_text = child_environment(command_line);
    std::vector<char*> envp;
    for (auto& e : env_text) envp.push_back(e.data());
    envp.push_back(nullptr);
    // Our ends are close-on-exec, so a child started meanwhile by another thread does not
    // keep them open.
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    auto close_all = [&] {
        for (int fd : {out[0], out[1], err[0], err[1]})
            if (fd >= 0) ::close(fd);
    };
    if (start.output == ChildOutput::Pipes && (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0)) {
        const int e = errno;
        close_all();
        return std::unexpected(os_error_text(e));
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (start.output == ChildOutput::Pipes) {
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_adddup2(&actions, err[1], 2);
    } else {
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    }
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    if (start.job) {
        posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attr, 0);
    }
    pid_t pid = 0;
    std::unique_lock lk(children().m);
    const int rc = ::posix_spawnp(&pid, argv[0], &actions, &attr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    if (rc != 0) {
        lk.unlock();
        close_all();
        return std::unexpected(os_error_text(rc));
    }
    watch_child(pid);
    lk.unlock();
    // Only the child writes: our copies of the write ends would keep the pipes from ending.
    if (out[1] >= 0) ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    return std::make_unique<PosixChild>(pid, start.job, out[0], err[0]);
}

std::optional<std::string> oem_to_utf8(std::string_view bytes) {
    if (bytes.empty() || bytes.size() > 0x7FFFFFFFu) return std::nullopt;
    std::u16string wide;
    wide.reserve(bytes.size());
    for (unsigned char c : bytes) wide.push_back(c < 0x80 ? static_cast<char16_t>(c) : kCp866High[c - 0x80]);
    return detail::utf16_to_utf8(wide);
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
