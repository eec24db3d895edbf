#pragma once
// ShellExecuteW: open a file, folder, URL or program with a verb.
//
// Stand-in: every call is recorded (standin::recorded_calls(), name "ShellExecuteW", args
// verb, file, parameters, directory, show command). An absolute path (one starting with
// '/') that does not exist gives 2, as Windows answers for a missing file. When `file` is
// the absolute path of an existing executable file (not for the verb "runas"), it is
// started with the parameters split by the Windows command-line rules and `directory` as
// its working folder; 2 when it cannot be started. Anything else (URLs, bare names, other
// files and folders) succeeds without effect.
#include <string_view>

#include "platform/types.hpp"

namespace kelvane::platform {

// Greater than 32 on success, as Win32; otherwise an error code (2: file not found).
std::intptr_t ShellExecuteW(HWND hwnd, std::string_view verb, std::string_view file, std::string_view parameters,
                            std::string_view directory, int show_cmd);

}  // namespace kelvane::platform
