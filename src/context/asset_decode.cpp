// Answers requests with content: the stored brotli stream of the entry the lookup rule
// finds, as it is for a client that takes brotli, decompressed for one that does not.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <unordered_map>

#include <brotli/decode.h>

#include "base/diag.hpp"
#include "base/guarded.hpp"
#include "context/assets.hpp"

namespace kelvane::context {

namespace {

// Entry -> hash; the tables are immutable and live for the whole run.
base::Guarded<std::unordered_map<const AssetEntry*, std::string>>& hash_cache() {
    static base::Guarded<std::unordered_map<const AssetEntry*, std::string>> cache;
    return cache;
}

// 64-bit FNV-1a over the stored stream and its size: the stream decides the content.
std::string hash_of(const AssetEntry& e) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : e.compressed) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%016llx-%zx", static_cast<unsigned long long>(h), e.size);
    return buf;
}

// Entry -> its decompressed content, kept once a request has needed it: a client that
// takes no brotli (the WebView2 host's resource answers) asks for the same files at every
// page load, and the largest of them takes milliseconds to decompress.
using Decoded = std::shared_ptr<const std::string>;
base::Guarded<std::unordered_map<const AssetEntry*, Decoded>>& decoded_cache() {
    static base::Guarded<std::unordered_map<const AssetEntry*, Decoded>> cache;
    return cache;
}

Decoded decompress(const AssetEntry& entry) {
    auto bytes = std::make_shared<std::string>(entry.size, '\0');
    std::size_t decoded = entry.size;
    BrotliDecoderResult result =
        BrotliDecoderDecompress(entry.compressed.size(), reinterpret_cast<const std::uint8_t*>(entry.compressed.data()),
                                &decoded, reinterpret_cast<std::uint8_t*>(bytes->data()));
    // The stored size is exact: a stream that ends early or wants more room is broken.
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decoded != entry.size) {
        base::diag("assets", "stored file " + std::string(entry.path) + " does not decompress");
        return nullptr;
    }
    return bytes;
}

// Two threads that miss at once both decompress; the first one stored wins. A broken
// stream is not kept, so it is reported at each request, as the file it stands for is.
Decoded decoded_content(const AssetEntry& entry) {
    if (auto known = decoded_cache().with([&](auto& m) -> Decoded {
            auto it = m.find(&entry);
            return it == m.end() ? nullptr : it->second;
        }))
        return known;
    Decoded fresh = decompress(entry);
    if (!fresh) return nullptr;
    return decoded_cache().with([&](auto& m) { return m.emplace(&entry, fresh).first->second; });
}

}  // namespace

std::string asset_hash(const AssetEntry& entry) {
    if (auto known = hash_cache().with([&](auto& m) -> std::optional<std::string> {
            auto it = m.find(&entry);
            return it == m.end() ? std::nullopt : std::optional<std::string>(it->second);
        }))
        return *known;
    std::string h = hash_of(entry);
    hash_cache().with([&](auto& m) { m.emplace(&entry, h); });
    return h;
}

std::optional<Asset> lookup_asset_brotli_in(const AssetTable& table, std::string_view request_path) {
    const AssetEntry* entry = find_asset(table, request_path);
    if (entry == nullptr) return std::nullopt;
    Asset asset;
    asset.bytes.assign(entry->compressed);
    asset.content_type = std::string(content_type_for(entry->path));
    asset.encoding = "br";
    asset.etag = "\"" + asset_hash(*entry) + "-br\"";
    return asset;
}

std::optional<Asset> lookup_asset_brotli(std::string_view request_path) {
    return lookup_asset_brotli_in(compiled_asset_table(), request_path);
}

std::optional<Asset> lookup_asset_in(const AssetTable& table, std::string_view request_path) {
    const AssetEntry* entry = find_asset(table, request_path);
    if (entry == nullptr) return std::nullopt;
    auto content = decoded_content(*entry);
    if (!content) return std::nullopt;

    Asset asset;
    asset.bytes = *content;
    asset.content_type = std::string(content_type_for(entry->path));
    asset.etag = "\"" + asset_hash(*entry) + "\"";
    return asset;
}

std::optional<Asset> lookup_asset(std::string_view request_path) {
    return lookup_asset_in(compiled_asset_table(), request_path);
}

std::span<const AssetEntry> asset_table() { return compiled_asset_table().entries; }

std::span<const std::string_view> script_hashes() { return compiled_asset_table().script_hashes; }

std::span<const std::string_view> inline_script_hashes() { return compiled_asset_table().inline_script_hashes; }

}  // namespace kelvane::context
