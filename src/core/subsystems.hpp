#pragma once
// The program's subsystems, listed once, and the one order their settings reactions and
// starters run in, by name. Each subsystem declares its commands, reactions and starters in
// its own folder (state/subsystem.hpp); setup and the dispatcher take them from here.
#include <expected>
#include <functional>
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
// The autostart flag changed: `sync(enabled)`.
state::SettingsReaction autostart_reaction(std::function<void(bool enabled)> sync);

// The order settings_set runs the reactions in, and each stage's starters run in.
std::span<const std::string> reaction_order();
std::span<const std::string> start_order(state::StartStage stage);

// Whether the reactions and starters of `list` match the orders exactly: an error names
// every listed name no subsystem provides and every one the orders leave out.
std::expected<void, std::string> check_orders(std::span<const state::Subsystem* const> list);

// The command registrars of every subsystem that has commands, in listing order.
std::vector<command::CommandRegistrar> subsystem_commands();
// Hands state every subsystem's settings reactions (settings_set runs them), in order; the
// error of check_orders when they do not match.
std::expected<void, std::string> install_settings_reactions();
// Runs the starters of `stage`, in order.
void start_stage(const shell::ShellHandle& app, state::StartStage stage);

}  // namespace kelvane::core
