#pragma once
// The media widgets' descriptor (state/subsystem.hpp) and their reactions to a settings
// change, each built from the call it makes so that tests can hand their own.
#include <functional>

#include "state/subsystem.hpp"

namespace kelvane::media {

// The music widget's blocked list changed: `resync()` (the media thread picks its source
// again).
state::SettingsReaction music_blocked_reaction(std::function<void()> resync);
// The music widget's device changed: `changed()` (the music volume thread follows it).
state::SettingsReaction music_device_reaction(std::function<void()> changed);

const state::Subsystem& subsystem();

}  // namespace kelvane::media
