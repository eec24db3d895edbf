#pragma once
// The commands that read and change the desktop layout for the icon grids and the settings
// window, and the pure document steps they run under the store lock.
//
// register_desk_layout_commands is defined here, inline, so that only the program that
// builds the command table compiles it; the desk library needs no dispatcher.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "shell/handle.hpp"

namespace kelvane::desk {

// ---- steps on the document (the caller holds the store lock) ----

// Stores `layout` (an object) under `key`, first dropping every id that another monitor
// holds and this one did not.
void save_monitor_layout(base::Json& doc, const std::string& key, base::Json layout);

// A drop that crossed from one monitor's window to another's (or within one monitor).
struct DeskMove {
    std::string from;
    std::string to;
    std::string id;
    std::string kind;  // "folder" moves a whole folder; anything else an item
    std::optional<std::string> from_folder;
    base::Json target;  // {kind, c, r, id}
};
void move_in_layout(base::Json& doc, const DeskMove& move, std::int64_t now_ms);

// Removes `style` from every folder of every monitor.
void reset_folder_styles(base::Json& doc);

// Moves every reference to `id` (cells, folder members, a folder cover naming it) to `new_id`.
void rename_in_layout(base::Json& doc, const std::string& id, const std::string& new_id);

// ---- the commands ----

// The whole document (published under "desk-layout" on the way).
base::Json desk_layout(const shell::ShellHandle& app);
void desk_layout_save(const shell::ShellHandle& app, const std::string& key, base::Json layout);
void desk_move(const shell::ShellHandle& app, const DeskMove& move);
void desk_reset_styles(const shell::ShellHandle& app);

// Renames a desktop item through the shell: the new id, or none when the rename failed.
using ItemRenamer = std::function<std::optional<std::string>(const std::string& id, const std::string& name)>;
// The shell's rename of a desktop item (the shell thread's rename job), waited for on the
// calling thread.
std::optional<std::string> rename_desktop_item(const std::string& id, const std::string& name);

// The new id after a successful rename (the layout follows it), or null.
base::Json desk_rename(const shell::ShellHandle& app, const std::string& id, const std::string& name,
                       const ItemRenamer& rename = rename_desktop_item);

// The bridge's error text for an argument that must be an object.
inline std::string not_a_map_text(std::string_view key, std::string_view command, const base::Json& found) {
    return command::invalid_args_text(key, command, base::json_invalid_type(found, "a map"));
}

inline void register_desk_layout_commands(command::CommandTable& t) {
    using command::CommandContext;
    using command::CommandMode;
    namespace arg = command::arg;
    t.add("desk_layout", CommandMode::Main, [](const CommandContext& c) { return desk_layout(c.shell); });
    t.add("desk_layout_save", CommandMode::Main, command::args(arg::text("key"), arg::json("layout")),
          [](const CommandContext& c, std::string key, base::Json layout) -> std::expected<void, std::string> {
              // A layout that is no object would empty the monitor's arrangement: refused.
              if (!layout.is_object()) return std::unexpected(not_a_map_text("layout", c.command, layout));
              desk_layout_save(c.shell, key, std::move(layout));
              return {};
          });
    t.add("desk_move", CommandMode::Main,
          command::args(arg::text("from"), arg::text("to"), arg::text("id"), arg::text("kind"),
                        arg::opt_text("fromFolder"), arg::json("target")),
          [](const CommandContext& c, std::string from, std::string to, std::string id, std::string kind,
             std::optional<std::string> from_folder, base::Json target) {
              desk_move(c.shell, DeskMove{std::move(from), std::move(to), std::move(id), std::move(kind),
                                          std::move(from_folder), std::move(target)});
          });
    t.add("desk_reset_styles", CommandMode::Main, [](const CommandContext& c) { desk_reset_styles(c.shell); });
    // The shell rename is waited for on the blocking pool, never on the main thread.
    t.add("desk_rename", CommandMode::TaskPool, command::args(arg::text("id"), arg::text("name")),
          [](const CommandContext& c, std::string id, std::string name) { return desk_rename(c.shell, id, name); });
}

}  // namespace kelvane::desk
