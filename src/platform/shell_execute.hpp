#pragma once
// ShellExecuteW: open a file, folder, URL or program with a verb; ShellExecuteExW with the
// handle of the process it started, and what a caller does with that handle.
//
// Stand-in: every call is recorded (standin::recorded_calls(), name "ShellExecuteW", args
// verb, file, parameters, directory, show command). An absolute path (one starting with
// '/') that does not exist gives 2, as Windows answers for a missing file. When `file` is
// the absolute path of an existing executable file (not for the verb "runas"), it is
// started with the parameters split by the Windows command-line rules and `directory` as
// its working folder; 2 when it cannot be started. Anything else (URLs, bare names, other
// files and folders) succeeds without effect.
//
// ShellExecuteExW with a process handle, on the stand-in: recorded like the one of
// shell_folders.hpp (name "ShellExecuteExW", the same arguments). The verb "runas" first
// asks for consent: the answer is the file "consent" in the stand-in root, read at every
// call (set_consent_answer in stand-in/admin_control.hpp): "accept" (also when the file is
// missing), "decline" (fails with ERROR_CANCELLED), "fail <code>" (fails with that error),
// "no-handle" (succeeds without a process) or "ask" (the prompt shows on the virtual screen
// and waits for the user's answer there, standin::answer_consent). Then the program is started:
// - powershell.exe (any folder, any case): the script after "-File" runs under /bin/sh
//   with the arguments that follow it, the parameters split by the Windows rules; or the
//   text after "-Command", read as "& { $env:NAME = 'x'; ...; & 'script' -Name 'value' ...;
//   exit $LASTEXITCODE }" (single-quoted texts as PowerShell reads them): the script runs
//   under /bin/sh with those arguments and the variables set, TEMP also as TMPDIR;
// - wevtutil.exe: "sl <channel> /e:true|false ..." sets the stand-in event log's channel
//   (exit code 0), 15007 for a channel the log does not know (the DNS client's it always
//   knows), 5 when the channel cannot be written; anything else exits 87;
// - cmd.exe: as start_process runs the command processor;
// - an absolute path of an executable: that program with the split parameters;
// - anything else fails with ERROR_FILE_NOT_FOUND.
// A program shown with SW_HIDE starts without a window. The process handle stands for
// the child until CloseHandle.
#include <string_view>

#include "platform/shell_folders.hpp"
#include "platform/types.hpp"

namespace kelvane::platform {

// Greater than 32 on success, as Win32; otherwise an error code (2: file not found).
std::intptr_t ShellExecuteW(HWND hwnd, std::string_view verb, std::string_view file, std::string_view parameters,
                            std::string_view directory, int show_cmd);

// Opens an address (a web page, a settings page) with the user's program for it, as
// ShellExecuteW "open" with SW_SHOWNORMAL. Windows lets a program that was not started by
// the foreground one bring itself to the front only when the foreground process allows
// it, so AllowSetForegroundWindow(ASFW_ANY) comes first: a sign-in page then opens in
// front, not behind the window the user clicked in. The ShellExecuteW result.
std::intptr_t open_address(std::string_view address);

struct ProcessTag;
using HPROCESS = Handle<ProcessTag>;

inline constexpr DWORD SEE_MASK_NOCLOSEPROCESS = 0x00000040;
inline constexpr DWORD ERROR_CANCELLED = 1223;
inline constexpr DWORD INFINITE = 0xFFFFFFFF;
inline constexpr DWORD STILL_ACTIVE = 259;

// ShellExecuteExW(&info) that also hands back SHELLEXECUTEINFOW's hProcess: with
// SEE_MASK_NOCLOSEPROCESS in the mask, *process is the started process (null when the
// shell started none). On failure the thread's last error goes to *error when given.
bool ShellExecuteExW(const SHELLEXECUTEINFOW& info, HPROCESS* process, DWORD* error = nullptr);
// WAIT_OBJECT_0 once the process has ended, WAIT_TIMEOUT, or WAIT_FAILED.
DWORD WaitForSingleObject(HPROCESS process, DWORD timeout_ms);
// The exit code, STILL_ACTIVE while it runs; false for a handle that is not open.
bool GetExitCodeProcess(HPROCESS process, DWORD* exit_code);
bool CloseHandle(HPROCESS process);

}  // namespace kelvane::platform
