/*
 * Turns tokens into protected base64 text and back, and reads and writes the files that hold them.
 * Protection goes through CryptProtectData, then base64; reading reverses the two steps. The
 * unmarked form is recognised by trying to decode and decrypt it, the marked form by its prefix,
 * and each reader must be paired with its own writer.
 */
#include "state/token_file.hpp"

#include <sodium.h>

#include <system_error>

#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/data_protection.hpp"

namespace kelvane::state {

namespace fs = std::filesystem;

namespace {

std::string base64(std::string_view bytes) {
    // The library's length includes the terminating NUL: 3 bytes need 4 characters, so 5 are
    // reserved and 4 remain after the resize.
    std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

std::optional<std::string> unbase64(std::string_view text) {
    // Four characters give at most 3 bytes, and the extra 3 cover an incomplete group; `len` later
    // cuts the buffer to the real size.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    std::size_t len = 0;
    const char* end = nullptr;
    // Given an end pointer, the decoder can succeed after stopping at a foreign character, so the
    // end is compared too: "TWFu!" stops after 4 of 5 characters and is refused.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(len);
    return out;
}

}  // namespace

std::expected<std::string, std::string> protect_token(std::string_view token) {
    auto blob = platform::CryptProtectData(token);
    if (!blob) return std::unexpected(blob.error());
    return base64(*blob);
}

// Text that fails to decode or decrypt is taken as a plain token and returned unchanged with
// false. Once decryption succeeds there is no such fallback: a result that is not UTF-8 gives
// nothing.
std::optional<TokenValue> read_token_value(std::string_view stored) {
    if (auto blob = unbase64(stored)) {
        if (auto plain = platform::CryptUnprotectData(*blob)) {
            if (!base::is_valid_utf8(*plain)) return std::nullopt;
            return TokenValue{std::move(*plain), true};
        }
    }
    return TokenValue{std::string(stored), false};
}

namespace {
constexpr std::string_view kMarker = "dpapi:";
}  // namespace

std::expected<std::string, std::string> protect_token_marked(std::string_view token) {
    auto stored = protect_token(token);
    if (!stored) return stored;
    return std::string(kMarker) + *stored;
}

// The prefix settles the form, so marked text that cannot be decoded or decrypted gives nothing
// instead of passing for a plain token.
std::optional<TokenValue> read_marked_token_value(std::string_view stored) {
    if (!stored.starts_with(kMarker)) return TokenValue{std::string(stored), false};
    auto blob = unbase64(stored.substr(kMarker.size()));
    if (!blob) return std::nullopt;
    auto plain = platform::CryptUnprotectData(*blob);
    if (!plain || !base::is_valid_utf8(*plain)) return std::nullopt;
    return TokenValue{std::move(*plain), true};
}

// A file that cannot be read, is not UTF-8 or does not parse gives the same empty result, so
// callers cannot tell these cases apart.
std::optional<base::Json> read_token_file(const fs::path& path) {
    auto text = base::read_file(path);
    if (!text || !base::is_valid_utf8(*text)) return std::nullopt;
    auto doc = base::parse_json_text(*text);
    if (!doc) return std::nullopt;
    return std::move(*doc);
}

std::expected<void, std::string> write_token_file(const fs::path& path, std::string_view text) {
    // The folder error is not examined here; the result comes from the write alone.
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return base::write_file_atomic(path, text, base::tmp_path_for(path));
}

std::expected<void, std::string> write_token_file(const fs::path& path, std::string_view text,
                                                  const fs::path& tmp_path) {
    std::error_code ec;
    fs::create_directories(path.parent_path(), ec);
    return base::write_file_atomic(path, text, base::WriteOptions{.tmp_path = tmp_path, .owner_only = true});
}

// The read and write functions here do not take this mutex, so a caller can hold it across a read
// and the following write. It is not recursive.
std::mutex& token_file_lock() {
    static std::mutex m;
    return m;
}

}  // namespace kelvane::state
