#include "shell/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "base/diag.hpp"

namespace kelvane::shell {
namespace {

void default_hook(const FatalInfo& info) {
    base::diag("shell", std::string("fatal error ") + (info.on_main_thread ? "on the main thread" : "in a worker") +
                            ": " + info.message);
}

std::mutex& hook_mutex() {
    static std::mutex m;
    return m;
}

FatalHook& hook_slot() {
    static FatalHook hook = default_hook;
    return hook;
}

}  // namespace

FatalHook set_fatal_hook(FatalHook hook) {
    std::lock_guard lock(hook_mutex());
    FatalHook previous = std::move(hook_slot());
    hook_slot() = hook ? std::move(hook) : FatalHook(default_hook);
    return previous;
}

void report_fatal(const FatalInfo& info) {
    FatalHook hook;
    {
        std::lock_guard lock(hook_mutex());
        hook = hook_slot();
    }
    try {
        hook(info);
    } catch (...) {
        default_hook(info);
    }
}

void fatal_main_thread(const std::string& message) {
    report_fatal(FatalInfo{message, true});
    exit_process(kFatalExitCode);
}

void exit_process(int code) {
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(code);
}

}  // namespace kelvane::shell
