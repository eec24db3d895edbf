#pragma once
// The volume widgets: one thread follows the default output device, another the music
// device of the settings; `volume_toggle_mute` asks either to toggle its mute state.
#include <functional>
#include <optional>

#include "command/command_table.hpp"
#include "shell/handle.hpp"

namespace kelvane::media {

// music false: follows the default output device, publishes `volume`; true: the music
// device of the settings, publishes `music-volume` and `audio-devices`.
void volume_thread(shell::ShellHandle app, bool music);

// Asks the music (true) or the default-output (false) volume thread to toggle the mute
// state; queued, never waited for.
using ToggleMute = std::function<void(bool music)>;

// Command volume_toggle_mute with the volume threads of this build, or with `toggle` (tests).
void register_volume_commands(command::CommandTable& table);
void register_volume_commands(command::CommandTable& table, ToggleMute toggle);

// The handler: `music` absent counts as false.
void volume_toggle_mute(const ToggleMute& toggle, std::optional<bool> music);

}  // namespace kelvane::media
