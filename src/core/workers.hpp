#pragma once
// Core's workers. The subsystems' thread starters are in their descriptors
// (<folder>/subsystem.cpp); each starts one plain detached thread (no name, default stack,
// never joined). A thread that cannot be started is a fatal error; an exception that
// escapes a thread function ends only that thread, through the fatal hook.
#include <functional>
#include <string>

#include "shell/handle.hpp"

namespace kelvane::core {

// Starts `body` on a plain detached thread; `name` appears in fatal-error reports.
void spawn_worker(std::string name, std::function<void()> body);

// Thread function of the update check, every six hours.
void update_worker(shell::ShellHandle app);

}  // namespace kelvane::core
