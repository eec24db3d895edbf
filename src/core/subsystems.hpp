#pragma once
// The program's subsystems, listed once. Each declares its commands, its reactions to a
// settings change and its starters in its own folder (state/subsystem.hpp); setup and the
// dispatcher take them from here.
#include <span>
#include <string>
#include <vector>

#include "command/command_table.hpp"
#include "shell/handle.hpp"
#include "state/subsystem.hpp"

namespace kelvane::core {

// Every subsystem, in listing order.
std::span<const state::Subsystem* const> subsystems();
// Core's own descriptor.
const state::Subsystem& subsystem();

// The command registrars of every subsystem that has commands, in listing order.
std::vector<command::CommandRegistrar> subsystem_commands();
// Hands state every subsystem's settings reactions (settings_set runs them).
void install_settings_reactions();
// Runs the starters of `stage`, in order.
void start_stage(const shell::ShellHandle& app, state::StartStage stage);
// The names of the starters of `stage`, in the order start_stage runs them.
std::vector<std::string> start_order(state::StartStage stage);

}  // namespace kelvane::core
