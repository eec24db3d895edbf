#pragma once
// The AI-usage widgets' descriptor (state/subsystem.hpp) and their reaction to a settings
// change, built from the call it makes so that tests can hand their own.
#include <functional>

#include "state/subsystem.hpp"

namespace kelvane::usage {

// The Claude options changed: `kick(true)` asks for a fetch as soon as allowed (source or
// on/off changed), `kick(false)` only re-reads the settings.
state::SettingsReaction claude_reaction(std::function<void(bool fetch_now)> kick);

const state::Subsystem& subsystem();

}  // namespace kelvane::usage
