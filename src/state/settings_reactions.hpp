#pragma once
// The reactions to a settings change that settings_set runs after a save. Each subsystem
// declares its own (subsystem.hpp); core hands the table over once at setup, in its one
// order; tests hand their own.
#include <vector>

#include "shell/handle.hpp"
#include "state/subsystem.hpp"

namespace kelvane::state {

// Replaces the whole table; reactions run in the order given. The application setup does
// it once; tests at will, and `{}` empties it.
void set_settings_reactions(std::vector<SettingsReaction> reactions);
// Runs every reaction whose trigger holds, in order.
void run_settings_reactions(const shell::ShellHandle& app, const Settings& old, const Settings& now);

}  // namespace kelvane::state
