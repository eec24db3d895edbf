#pragma once
// Plain detached worker threads: no name, default stack, never joined. An exception that
// escapes the body is a fatal error of that thread only (the fatal hook hears of it, with
// the thread's name); a thread that cannot be started is a fatal error of the caller.
#include <cstdio>
#include <exception>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "shell/fatal.hpp"

namespace kelvane::shell {

namespace detail {
// One definition in spawn.cpp: an inline thread_local with a constructor is defined in every
// object that uses it, which the Windows linker refuses.
std::string& current_worker_name();
}  // namespace detail

// The name a thread got from spawn_detached; empty on every other thread.
inline const std::string& worker_thread_name() { return detail::current_worker_name(); }

template <class F>
void spawn_detached(std::string name, F body) {
    try {
        std::thread([name, body = std::move(body)]() mutable {
            detail::current_worker_name() = name;
            try {
                body();
            } catch (const std::exception& e) {
                report_fatal(FatalInfo{"thread " + name + " failed: " + e.what(), false});
            } catch (...) {
                report_fatal(FatalInfo{"thread " + name + " failed with an unknown exception", false});
            }
        }).detach();
    } catch (const std::system_error& e) {
        const std::string message = "cannot start the thread " + name + ": " + e.what();
        // Without a way to tell the main thread here, a failed start is treated like one
        // there: the process ends through the fatal hook.
        fatal_main_thread(message);
    }
}

}  // namespace kelvane::shell
