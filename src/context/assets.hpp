#pragma once
// The web UI embedded in the executable: a read-only table of brotli-compressed files.
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::context {

struct Asset {
    std::string bytes;         // uncompressed content
    std::string content_type;  // e.g. "text/html"
};

// One stored file of the table.
struct AssetEntry {
    std::string_view path;        // "/index.html", forward slashes, leading slash
    std::string_view compressed;  // one brotli stream
};

// Answers a request path by the lookup rule (trailing slash, percent-decoding,
// ".html" and "/index.html" fallbacks). Empty only if the table lacks "/index.html".
std::optional<Asset> lookup_asset(std::string_view request_path);

// The table compiled into this program.
std::span<const AssetEntry> asset_table();

// "'sha256-...'" source expressions of every script file, ascending.
std::span<const std::string_view> script_hashes();
// "'sha256-...'" source expressions of the inline scripts of the entry page.
std::span<const std::string_view> inline_script_hashes();

}  // namespace kelvane::context
