#include "base/diag.hpp"

#include <cstdio>
#include <string>

namespace kelvane::base {

void diag(std::string_view tag, std::string_view message) {
    std::string line;
    line.reserve(tag.size() + message.size() + 4);
    line += '[';
    line += tag;
    line += "] ";
    // One line per message, whatever the message holds.
    for (char c : message) line += (c == '\n' || c == '\r') ? ' ' : c;
    line += '\n';
    // A single write keeps lines of different threads apart.
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
}

}  // namespace kelvane::base
