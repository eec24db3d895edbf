#pragma once
// One answer of the app protocol: a file's content and its type. The shell serves these;
// where they come from (the web UI compiled into the program) is decided above it.
#include <string>

namespace kelvane::shell {

struct Asset {
    std::string bytes;         // uncompressed content
    std::string content_type;  // e.g. "text/html"
};

}  // namespace kelvane::shell
