// ShellExecuteW on the stand-in: recorded; a real executable is started.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "platform/process.hpp"
#include "platform/shell_execute.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform {

namespace {
std::mutex g_scripted_mutex;
std::deque<std::intptr_t> g_scripted;

std::optional<std::intptr_t> next_scripted_result() {
    std::lock_guard lock(g_scripted_mutex);
    if (g_scripted.empty()) return std::nullopt;
    const std::intptr_t r = g_scripted.front();
    g_scripted.pop_front();
    return r;
}
}  // namespace

void standin::script_shell_execute_results(std::vector<std::intptr_t> results) {
    std::lock_guard lock(g_scripted_mutex);
    g_scripted.assign(results.begin(), results.end());
}

std::intptr_t ShellExecuteW(HWND hwnd, std::string_view verb, std::string_view file, std::string_view parameters,
                            std::string_view directory, int show_cmd) {
    (void)hwnd;
    {
        standin::detail::Tx tx;
        record_call_locked(tx, "ShellExecuteW",
                           {std::string(verb), std::string(file), std::string(parameters), std::string(directory),
                            std::to_string(show_cmd)},
                           true);
    }
    if (auto scripted = next_scripted_result()) return *scripted;
    const std::string path(file);
    const bool absolute = !path.empty() && path.front() == '/';
    struct stat st {};
    const bool exists = absolute && ::stat(path.c_str(), &st) == 0;
    // Windows refuses to open a file that is not there, whatever the verb.
    if (absolute && !exists && (errno == ENOENT || errno == ENOTDIR)) return ERROR_FILE_NOT_FOUND;
    const bool program = exists && verb != "runas" && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
    if (!program) return 42;
    StartProcess request;
    request.argv.push_back(path);
    // The parameters are a command line without the program name.
    auto args = split_command_line("x " + std::string(parameters));
    for (std::size_t i = 1; i < args.size(); ++i) request.argv.push_back(args[i]);
    request.working_dir = std::string(directory);
    auto pid = start_process(request);
    return pid ? 42 : 2;
}

}  // namespace kelvane::platform
