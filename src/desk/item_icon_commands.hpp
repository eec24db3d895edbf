#pragma once
// The item icon command, file_icon {path, size}: the PNG bytes of the item's image, or
// "no icon". Inline so that only the program that builds the command table compiles it.
#include <string>

#include "command/command_table.hpp"
#include "desk/item_icons.hpp"

namespace kelvane::desk {

inline void register_item_icon_commands(command::CommandTable& t) {
    namespace arg = command::arg;
    // Blocking work: the wait for the icon worker's answer has no time limit.
    t.add("file_icon", command::CommandMode::TaskPool, command::args(arg::text("path"), arg::i32("size")),
          [](const command::CommandContext&, std::string path, int size) -> std::expected<shell::Bytes, std::string> {
              auto png = file_icon(std::move(path), size);
              if (!png) return std::unexpected(std::move(png.error()));
              return shell::Bytes(png->begin(), png->end());
          });
}

}  // namespace kelvane::desk
