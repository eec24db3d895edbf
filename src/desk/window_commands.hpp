#pragma once
// Five small commands of the desktop windows that the dispatcher answers on the main
// thread: desk_open, desk_ready, set_hit_regions, set_hit_lock and desk_keyboard. Each only
// hands a message to the desktop-icons worker or changes one field of shared state, and
// replies null once its arguments are valid; desk_open sends only an id the desktop shows.
#include <functional>
#include <vector>

#include "command/args.hpp"
#include "command/command_table.hpp"
#include "desk/desk_icons.hpp"
#include "desk/hit_state.hpp"
#include "shell/window.hpp"

namespace kelvane::desk {

// Queues a message for the desktop-icons worker (dropped when none runs); never waited for.
using DeskIconsSend = std::function<void(DeskIconsMsg)>;

// With the real worker (desk_icons_send), or with `send` (tests).
void register_window_commands(command::CommandTable& table);
void register_window_commands(command::CommandTable& table, DeskIconsSend send);

// The handlers, as the table calls them.
void desk_open(const DeskIconsSend& send, std::string id);
void desk_ready(const DeskIconsSend& send, const shell::Window& window, bool ready);
void set_hit_regions(const shell::Window& window, HitState& hits, std::vector<command::ArgRect> regions);
void set_hit_lock(const shell::Window& window, HitState& hits, bool locked);
void desk_keyboard(const shell::Window& window, bool on);

}  // namespace kelvane::desk
