#pragma once
// The desktop's commands that go to the shell: desk_shell_menu, desk_drop, desk_edit_name,
// desk_delete and desk_pick_face (desk_rename is among the layout commands).
//
// Defined here, inline, so that only the program that builds the command table compiles
// it; the desk library itself never needs the dispatcher.
#include <string>
#include <vector>

#include "command/command_table.hpp"
#include "desk/shell_ops.hpp"

namespace kelvane::desk {

inline void register_desk_shell_commands(command::CommandTable& t) {
    using namespace command;
    // Answers at once; the menu is tracked on the shell thread.
    t.add("desk_shell_menu", CommandMode::Main,
          args(arg::text("id"), arg::i32("x"), arg::i32("y"), arg::boolean("extended")),
          [](const CommandContext& c, std::string id, std::int32_t x, std::int32_t y, bool extended) {
              desk_shell_menu(c.shell, ContextMenuRequest{std::move(id), c.label, x, y, extended});
          });
    // These wait for the shell thread or a shell dialog: the blocking pool, never the main thread.
    t.add("desk_drop", CommandMode::TaskPool,
          args(arg::text("target"), arg::text_list("paths"), arg::i32("x"), arg::i32("y")),
          [](const CommandContext&, std::string target, std::vector<std::string> paths, std::int32_t x,
             std::int32_t y) { return desk_drop(target, paths, x, y); });
    t.add("desk_edit_name", CommandMode::TaskPool, args(arg::text("id")),
          [](const CommandContext&, std::string id) { return desk_edit_name(id); });
    t.add("desk_delete", CommandMode::TaskPool, args(arg::text_list("ids"), arg::boolean("permanent")),
          [](const CommandContext&, std::vector<std::string> ids, bool permanent) {
              return desk_delete(ids, permanent);
          });
    t.add("desk_pick_face", CommandMode::TaskPool, [](const CommandContext&) { return desk_pick_face(); });
}

}  // namespace kelvane::desk
