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
//
// Children with pipes (start_child), stand-in: a program whose file is named cmd.exe runs
// "/d /s /c "<text>"" (switches before /c, /s taking off the outer quotes) as /bin/sh -c
// <text>; one named powershell.exe runs the text of "-Command" (without the UTF-8 output
// prefix, see kPowerShellUtf8Prefix) through /bin/sh -c, and the file of "-File" (its
// backslashes read as folder separators) through /bin/sh. A job is a process group of the
// child's own; the OEM code page is CP866.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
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

// ---- programs by bare name ----

// Where a bare program name is looked for, in this order.
struct SearchPlaces {
    std::filesystem::path program_dir;                 // the folder of the running program
    std::optional<std::filesystem::path> system_dir;   // the Windows system folder
    std::optional<std::filesystem::path> windows_dir;  // the Windows folder
    std::vector<std::filesystem::path> path_dirs;      // the folders of PATH, empty ones left out
    // Executables without an ending (the stand-in's Linux programs): a bare name without a
    // dot is also tried as given, after the name with ".exe", in each folder.
    bool bare_name_fallback = false;
};
// The places of this process now (PATH is read on every call). The current folder is none
// of them.
SearchPlaces default_search_places();
// The executable that `program` names: a path (with a folder part) is used relative to
// the current folder, with ".exe" appended when that file exists; a bare name is searched
// in `places`, with ".exe" appended when it has no dot. Error: "program not found".
std::expected<std::filesystem::path, std::string> find_executable(std::string_view program, const SearchPlaces& places);

// ---- children with their own standard streams ----

inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

// What PowerShell is told first so that it writes its output as UTF-8.
inline constexpr std::string_view kPowerShellUtf8Prefix = "[Console]::OutputEncoding = [Text.Encoding]::UTF8; ";

enum class ChildOutput {
    Null,   // standard output and error are the null device
    Pipes,  // each is a pipe whose read end the caller takes
};

struct ChildStart {
    // The file to run (CreateProcessW's application name); empty: argv[0] is looked up by
    // the system.
    std::string application;
    std::vector<std::string> argv;  // argv[0] names the program on the command line
    // When set, the command line is argv[0] in double quotes, a space and this text exactly
    // as written; argv[1..] are then not used.
    std::optional<std::string> raw_arguments;
    DWORD creation_flags = 0;  // CREATE_NO_WINDOW
    // Standard input is always the null device, so a child that reads gets end of file.
    ChildOutput output = ChildOutput::Null;
    // The child and everything it starts in a job of their own (Win32: a job object that
    // ends its processes when closed), which the Child can end as a whole.
    bool job = false;
};

// The command line a ChildStart gives the child: argv[0] in double quotes, then the raw
// arguments as written or the others by build_command_line.
std::string child_command_line(const ChildStart& start);

// The read end of one of a child's output pipes; closed with the object.
class OutputPipe {
public:
    virtual ~OutputPipe() = default;
    // Blocks until bytes come: how many were read, 0 once the pipe has ended (every writer
    // closed it), or the system's error text.
    virtual std::expected<std::size_t, std::string> read(char* into, std::size_t size) = 0;
};

// A started child. Destroying it closes its handles; with a job, whatever of the job still
// runs is ended then.
class Child {
public:
    virtual ~Child() = default;
    virtual DWORD pid() const = 0;
    // Waits at most timeout_ms (0: only asks; negative: no limit) for the child itself to
    // end: its exit code, nothing while it runs, or the error text when its state cannot be
    // read.
    virtual std::expected<std::optional<DWORD>, std::string> wait(int timeout_ms) = 0;
    // Ends the child alone (TerminateProcess) with this exit code.
    virtual bool terminate(DWORD exit_code) = 0;
    // Ends every process of the child's job (TerminateJobObject), the child alone without one.
    virtual bool terminate_tree(DWORD exit_code) = 0;
    // The read ends of the output pipes, each once; null with ChildOutput::Null.
    virtual std::unique_ptr<OutputPipe> take_stdout() = 0;
    virtual std::unique_ptr<OutputPipe> take_stderr() = 0;
};

// Starts the child. The error is the system's message followed by " (os error <code>)".
std::expected<std::unique_ptr<Child>, std::string> start_child(const ChildStart& start);

// Text in the system's OEM code page (MultiByteToWideChar with CP_OEMCP and no flags) as
// UTF-8; nothing when the conversion gives no UTF-16 unit (empty or too long input).
std::optional<std::string> oem_to_utf8(std::string_view bytes);

// Windows command-line encoding: each argument quoted when it is empty or holds a blank,
// tab, newline or double quote, with backslashes doubled before a quote, so that
// CommandLineToArgvW gives the arguments back.
std::string build_command_line(const std::vector<std::string>& argv);
// CommandLineToArgvW's rules (the first argument as the program name is read too).
std::vector<std::string> split_command_line(std::string_view command_line);

}  // namespace kelvane::platform
