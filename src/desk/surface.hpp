#pragma once
// Where a desktop page lives on the screen, and the relay that lets a tile dragged out of
// one monitor's desktop window land in another's: each page is a web view of its own, so
// only the native side can reach the window under the pointer.
#include <cstdint>
#include <optional>
#include <string>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "desk/cover.hpp"
#include "desk/layout_commands.hpp"
#include "shell/handle.hpp"
#include "shell/window.hpp"

namespace kelvane::desk {

// {"key", "monitor": [l, t, r, b], "work": [l, t, r, b], "scale"} of the monitor the shell
// reports as the window's current one; null without one.
base::Json desk_surface(const shell::Window& window);

// The label of the desktop window whose outer rectangle holds the screen point (left and
// top edges inside, right and bottom edges outside), or none.
std::optional<std::string> desk_window_at(const shell::ShellHandle& app, std::int32_t x, std::int32_t y);

// Sends "desk:drag" {entry, x, y} to the desktop window under the point and null to every
// other desktop window; a null entry clears them all.
void desk_drag(const shell::ShellHandle& app, const base::Json& entry, std::int32_t x, std::int32_t y);

// Sends "desk:handoff" with the payload (its x and y set to the point) to the desktop
// window under the point; false when there is none.
bool desk_handoff(const shell::ShellHandle& app, base::Json payload, std::int32_t x, std::int32_t y);

inline void register_desk_surface_commands(command::CommandTable& t) {
    using command::CommandContext;
    using command::CommandMode;
    namespace arg = command::arg;
    t.add("desk_surface", CommandMode::Main, command::args(arg::window()),
          [](const CommandContext&, shell::Window w) { return desk_surface(w); });
    t.add("desk_drag", CommandMode::Main, command::args(arg::json("entry"), arg::i32("x"), arg::i32("y")),
          [](const CommandContext& c, base::Json entry, std::int32_t x, std::int32_t y) {
              desk_drag(c.shell, entry, x, y);
          });
    // The page asks once when it starts; afterwards "desk:covered" tells it of changes.
    t.add("desk_covered", CommandMode::Main, command::args(arg::window()),
          [](const CommandContext&, shell::Window w) { return desk_covered(w.label()); });
    t.add("desk_handoff", CommandMode::Main, command::args(arg::json("payload"), arg::i32("x"), arg::i32("y")),
          [](const CommandContext& c, base::Json payload, std::int32_t x,
             std::int32_t y) -> std::expected<bool, std::string> {
              // The receiving grid reads the drop point out of the payload, so it must be an object.
              if (!payload.is_object() && !payload.is_null())
                  return std::unexpected(not_a_map_text("payload", c.command, payload));
              return desk_handoff(c.shell, std::move(payload), x, y);
          });
}

}  // namespace kelvane::desk
