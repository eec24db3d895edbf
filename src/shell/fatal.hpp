#pragma once
// Fatal errors. A fatal error on the main thread ends the process with exit code 101;
// one in a worker or a task ends only that worker or task. Either way the installed
// hook runs first (the program's hook restores the desktop, then calls the one it replaced).
#include <functional>
#include <string>

namespace kelvane::shell {

struct FatalInfo {
    std::string message;
    bool on_main_thread = false;
};

using FatalHook = std::function<void(const FatalInfo&)>;

inline constexpr int kFatalExitCode = 101;

// Installs `hook` and returns the one it replaces (at first the default, which writes
// one line to stderr). An empty hook puts the default back.
FatalHook set_fatal_hook(FatalHook hook);

// Runs the installed hook. Never throws.
void report_fatal(const FatalInfo& info);

// Reports `message` as a fatal error of the main thread and ends the process with 101.
[[noreturn]] void fatal_main_thread(const std::string& message);

// Flushes the standard streams and ends the process with `code` at once, without
// running destructors of static objects (worker threads may still be using them).
[[noreturn]] void exit_process(int code);

}  // namespace kelvane::shell
