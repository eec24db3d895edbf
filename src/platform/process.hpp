#pragma once
// Processes: start one, wait for one with a time-out, the current process, image paths,
// and the Windows command-line encoding.
//
// Stand-in: real Linux processes (posix_spawn, pidfd). Children that are never waited for
// are reaped in the background, so they leave no zombie. Each child gets its Windows
// command line in KELVANE_SIM_COMMAND_LINE (its argv is that line split by the Windows
// rules), which GetCommandLineW gives back. The command processor ("cmd", "cmd.exe") runs
// a "/C" text of ping pauses, del and rmdir joined by "&" as the matching shell commands
// (any other command of the text goes to /bin/sh as written). QueryFullProcessImageNameW also
// answers for the foreign processes the control interface adds. Starting Explorer's program
// ("explorer.exe" or C:\Windows\explorer.exe) is recorded (name "CreateProcessW", one
// argument: the command line) and runs nothing.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::platform {

struct StartProcess {
    std::vector<std::string> argv;  // argv[0] is the program (a path, or a name found on PATH)
    std::string working_dir;        // empty: the current folder
    bool no_window = false;         // Win32 CREATE_NO_WINDOW (console programs run hidden)
    // When set, the command line is the program in double quotes, a space and this text
    // exactly as written (no quoting, no escaping); argv[1..] are then not used.
    std::optional<std::string> raw_arguments;
};

// The pid of the new process, or the system's error text.
std::expected<DWORD, std::string> start_process(const StartProcess& request);

enum class WaitResult { Exited, TimedOut, Failed };
struct WaitOutcome {
    WaitResult result = WaitResult::Failed;
    std::optional<DWORD> exit_code;  // known for Exited processes this process started
};
// Waits until the process ends or timeout_ms passed (negative: no limit). A pid that names
// no running process gives Exited at once when it is a child already ended, else Failed.
WaitOutcome wait_for_process(DWORD pid, int timeout_ms);

DWORD GetCurrentProcessId();
// Whether a process with this pid is running (an ended child not yet waited for is not).
bool process_exists(DWORD pid);
// Full path of the running program's executable (GetModuleFileNameW), or the error text.
std::expected<std::string, std::string> own_executable_path();
// The command line this process was started with (GetCommandLineW), as UTF-8; nothing when
// it is not valid UTF-16.
std::optional<std::string> GetCommandLineW();
// OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION) + QueryFullProcessImageNameW (Win32 path
// form, at most 1023 UTF-16 units). nullopt when the process cannot be opened or queried.
std::optional<std::string> QueryFullProcessImageNameW(DWORD pid);
// The full path of the process's executable, or nothing when the process cannot be opened
// with the limited query right, has ended, or its path is longer than 1023 UTF-16 units
// (on the stand-in too, which has no such buffer). Any thread may call it.
std::optional<std::string> process_image_path(DWORD pid);

// Windows command-line encoding: each argument quoted when it is empty or holds a blank,
// tab, newline or double quote, with backslashes doubled before a quote, so that
// CommandLineToArgvW gives the arguments back.
std::string build_command_line(const std::vector<std::string>& argv);
// CommandLineToArgvW's rules (the first argument as the program name is read too).
std::vector<std::string> split_command_line(std::string_view command_line);

}  // namespace kelvane::platform
