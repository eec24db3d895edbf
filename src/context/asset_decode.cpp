// Answers requests with content: the stored brotli stream of the entry the lookup rule
// finds, decompressed anew for every request.
#include <cstdint>
#include <cstdio>

#include <brotli/decode.h>

#include "base/diag.hpp"
#include "context/assets.hpp"

namespace kelvane::context {

std::optional<Asset> lookup_asset_in(const AssetTable& table, std::string_view request_path) {
    const AssetEntry* entry = find_asset(table, request_path);
    if (entry == nullptr) return std::nullopt;

    Asset asset;
    asset.bytes.resize(entry->size);
    std::size_t decoded = entry->size;
    BrotliDecoderResult result = BrotliDecoderDecompress(
        entry->compressed.size(), reinterpret_cast<const std::uint8_t*>(entry->compressed.data()),
        &decoded, reinterpret_cast<std::uint8_t*>(asset.bytes.data()));
    // The stored size is exact: a stream that ends early or wants more room is broken.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry->size) {
        base::diag("assets", "stored file " + std::string(entry->path) + " does not decompress");
        return std::nullopt;
    }
    asset.content_type = std::string(content_type_for(entry->path));
    return asset;
}

std::optional<Asset> lookup_asset(std::string_view request_path) {
    return lookup_asset_in(compiled_asset_table(), request_path);
}

std::span<const AssetEntry> asset_table() { return compiled_asset_table().entries; }

std::span<const std::string_view> script_hashes() { return compiled_asset_table().script_hashes; }

std::span<const std::string_view> inline_script_hashes() {
    return compiled_asset_table().inline_script_hashes;
}

}  // namespace kelvane::context
