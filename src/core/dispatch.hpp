#pragma once
// The main program's command table and its dispatcher (command/dispatch.hpp, which the
// setup program uses too).
#include <memory>
#include <span>

#include "command/command_table.hpp"
#include "command/dispatch.hpp"
#include "shell/app.hpp"
#include "shell/handle.hpp"
#include "shell/request.hpp"

namespace kelvane::core {

// The command framework and its dispatcher read as part of the core that uses them.
using namespace kelvane::command;

// The table of every command whose handler exists in this build: the core's own
// (generic and hub commands), then those of `more`, in that order.
std::shared_ptr<const CommandTable> build_command_table(std::span<const CommandRegistrar> more = {});

// Makes the dispatcher the application's request handler, with task and pool commands
// started from the host's thread; call before App::build.
// `more` are the register functions of the other subsystems.
void install_dispatcher(shell::AppConfig& config, std::span<const CommandRegistrar> more = {});

}  // namespace kelvane::core
