#pragma once
// The web UI embedded in the executable: a read-only table of brotli-compressed files.
// scripts/embed-assets.mjs generates a table from a build folder at build time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset.hpp"

namespace kelvane::context {

using Asset = shell::Asset;

// One stored file of the table.
struct AssetEntry {
    std::string_view path;        // "/index.html", forward slashes, leading slash
    std::string_view compressed;  // one brotli stream
    std::size_t size = 0;         // length of the uncompressed content
};

// A whole table. Immutable, so any number of threads may read it at once.
struct AssetTable {
    std::span<const AssetEntry> entries;                     // ascending byte order of path
    std::span<const std::string_view> script_hashes;         // one per .js file, ascending
    std::span<const std::string_view> inline_script_hashes;  // inline scripts of /index.html
};

// ---- The lookup rule (no decompression; builds for every target) ----

// Steps 1-4 of the rule: the path part of the request (an absolute URL or a request
// target), one trailing slash removed, percent-decoded (invalid UTF-8 becomes U+FFFD),
// backslashes turned into slashes, with one leading "/"; "" and "/" give "/index.html".
std::string asset_key(std::string_view request_path);

// The entry that answers a request: the key, else key + ".html", else key + "/index.html",
// else "/index.html". nullptr only if the table has no "/index.html".
const AssetEntry* find_asset(const AssetTable& table, std::string_view request_path);

// Exact-match lookup of one key in a table.
const AssetEntry* find_entry(const AssetTable& table, std::string_view key);

// Content type by the extension of a file name (case-insensitive);
// application/octet-stream for an unknown extension.
std::string_view content_type_for(std::string_view name);

// ---- Answers with content (brotli) ----

// find_asset, then the file decompressed with the content type of the name found.
// Empty if the table lacks "/index.html" or the stored stream does not decode to its size.
std::optional<Asset> lookup_asset_in(const AssetTable& table, std::string_view request_path);

// find_asset, then the stored brotli stream as it is (encoding "br"), for a client that
// accepts br: nothing is decompressed.
std::optional<Asset> lookup_asset_brotli_in(const AssetTable& table, std::string_view request_path);

// A hash of the entry's stored stream (hex), computed once per entry.
std::string asset_hash(const AssetEntry& entry);

// Answers a request path by the lookup rule (trailing slash, percent-decoding,
// ".html" and "/index.html" fallbacks). Empty only if the table lacks "/index.html".
std::optional<Asset> lookup_asset(std::string_view request_path);
// The same in the stored brotli form.
std::optional<Asset> lookup_asset_brotli(std::string_view request_path);

// The table compiled into this program (generated from ui/build).
const AssetTable& compiled_asset_table();

// The entries of the compiled-in table.
std::span<const AssetEntry> asset_table();

// "'sha256-...'" source expressions of every script file, ascending.
std::span<const std::string_view> script_hashes();
// "'sha256-...'" source expressions of the inline scripts of the entry page.
std::span<const std::string_view> inline_script_hashes();

}  // namespace kelvane::context
