#pragma once
// The bar's commands for the dispatcher's table. Defined inline, like the other subsystems'
// registrars, so that only the program that builds the table compiles them.
#include <cstdint>
#include <vector>

#include "bar/islands.hpp"
#include "command/command_table.hpp"

namespace kelvane::bar {

inline void register_bar_commands(command::CommandTable& t) {
    using namespace command;
    // The Bar view reports its islands; the window's region follows them.
    t.add("set_bar_islands", CommandMode::Main,
          command::args(arg::rect_list("rects"), arg::i32("radius"), arg::window()),
          [](const CommandContext&, std::vector<ArgRect> rects, std::int32_t radius, shell::Window window) {
              apply_bar_islands(window, rects, radius);
          });
}

}  // namespace kelvane::bar
