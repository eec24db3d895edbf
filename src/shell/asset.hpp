#pragma once
// One answer of the app protocol: a file's content and its type. The shell serves these;
// where they come from (the web UI compiled into the program) is decided above it.
#include <string>

namespace kelvane::shell {

struct Asset {
    std::string bytes;         // the content; in the stored brotli form when `encoding` is "br"
    std::string content_type;  // e.g. "text/html"
    std::string encoding;      // empty: as is; "br": `bytes` is one brotli stream
    std::string etag;          // strong validator of this form, quoted: "\"<hash>\"" or "\"<hash>-br\""
};

}  // namespace kelvane::shell
