#pragma once
// The bar's commands for the dispatcher's table. Defined inline, like the other subsystems'
// registrars, so that only the program that builds the table compiles them.
#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "bar/islands.hpp"
#include "bar/launcher.hpp"
#include "bar/popup.hpp"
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
    t.add("popup_open", CommandMode::Main,
          command::args(arg::text("kind"), arg::four_numbers("anchor"), arg::opt_bool("hover"), arg::window()),
          [](const CommandContext& c, std::string kind, std::array<double, 4> anchor, std::optional<bool> hover,
             shell::Window window) {
              const double scale = window.scale_factor().value_or(1.0);
              popup_open(c.shell, kind, anchor, hover.value_or(false), window.label(), scale,
                         std::chrono::steady_clock::now());
          });
    t.add("popup_ready", CommandMode::Main, command::args(arg::text("kind"), arg::two_numbers("size")),
          [](const CommandContext& c, std::string kind, std::array<double, 2> size) {
              popup_ready(c.shell, kind, size);
          });
    t.add("popup_close", CommandMode::Main,
          [](const CommandContext& c) { close_popup(c.shell, false, std::chrono::steady_clock::now()); });
    t.add("home_apps", CommandMode::Main, [](const CommandContext&) { return home_apps(); });
    // Starting a program may take a while (a slow disk, an antivirus scan): off the main thread.
    t.add("home_run", CommandMode::TaskPool, command::args(arg::text("id")),
          [](const CommandContext&, std::string id) { return home_run(id); });
}

}  // namespace kelvane::bar
