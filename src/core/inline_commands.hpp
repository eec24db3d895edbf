#pragma once
// Six small commands of the desktop and volume features that the dispatcher answers on
// the main thread: desk_open, desk_ready, set_hit_regions, set_hit_lock, desk_keyboard and
// volume_toggle_mute. Each only hands a message to a worker or changes one field of
// shared state, and replies null once its arguments are valid.
#include <functional>
#include <optional>
#include <vector>

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "desk/desk_icons.hpp"
#include "desk/hit_state.hpp"
#include "shell/window.hpp"

namespace kelvane::core {

// The command framework reads as part of the core that dispatches it.
using namespace kelvane::command;

// The workers the commands talk to. Each is queued and never waited for.
struct InlineServices {
    // Queues a message for the desktop-icons worker (dropped when none runs).
    std::function<void(desk::DeskIconsMsg)> desk_icons_send;
    // Asks the music (true) or the default-output (false) volume thread to toggle the
    // mute state; nothing happens while that thread has not set its sender.
    std::function<void(bool music)> toggle_mute;
};

// The real workers of this build.
InlineServices default_inline_services();

void register_inline_commands(CommandTable& table);
void register_inline_commands(CommandTable& table, InlineServices services);

// The handlers, as the table calls them.
void desk_open(const InlineServices& s, std::string id);
void desk_ready(const InlineServices& s, const shell::Window& window, bool ready);
void set_hit_regions(const shell::Window& window, desk::HitState& hits, std::vector<ArgRect> regions);
void set_hit_lock(const shell::Window& window, desk::HitState& hits, bool locked);
void desk_keyboard(const shell::Window& window, bool on);
void volume_toggle_mute(const InlineServices& s, std::optional<bool> music);

}  // namespace kelvane::core
