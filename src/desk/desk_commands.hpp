#pragma once
// The desktop's item commands that go past the dispatcher's own: desk_properties (to the
// desktop-icons worker), desk_reveal and desk_empty_bin.
//
// Defined here, inline, so that only the program that builds the command table compiles
// it (as the settings commands do); the desk library itself never needs the dispatcher.
#include <string>

#include "command/command_table.hpp"
#include "desk/desk_icons.hpp"
#include "desk/recycle_bin.hpp"
#include "desk/shell_ops.hpp"

namespace kelvane::desk {

inline void register_desk_commands(command::CommandTable& t) {
    using namespace command;
    // The reply does not wait for the sheet.
    t.add("desk_properties", CommandMode::Main, args(arg::text("id")), [](const CommandContext&, std::string id) {
        if (desktop_item_or_refuse("desk_properties", id)) desk_icons_send(DeskIconsMsg::Properties{std::move(id)});
    });
    t.add("desk_reveal", CommandMode::Main, args(arg::text("id")), [](const CommandContext&, std::string id) {
        if (desktop_item_or_refuse("desk_reveal", id)) reveal_in_explorer(id);
    });
    // The shell's confirmation may wait for the user: the blocking pool, not the main thread.
    t.add("desk_empty_bin", CommandMode::TaskPool, [](const CommandContext&) { return empty_recycle_bin(); });
}

}  // namespace kelvane::desk
