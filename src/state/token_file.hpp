#pragma once
// Token files of the data folder (claude.json, spotify.json): JSON documents whose token
// values are kept protected for the current user (the data protection's blob, in base64),
// written atomically so a crash never leaves one empty. A value that is not a protected
// form is an old file's plain token: it still reads, and is protected again by the next
// write. No function here puts a token into a diagnostic or an error text.
#include <expected>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace kelvane::state {

struct TokenValue {
    std::string token;
    bool protected_form = false;  // false: held in plain text
};

// The stored form of a token: base64 of the protected bytes; the error is the protector's.
std::expected<std::string, std::string> protect_token(std::string_view token);

// A stored value read back: unprotected when it is a protected form this user's key
// accepts, else taken as the plain token. Nothing when the unprotected bytes are no UTF-8.
std::optional<TokenValue> read_token_value(std::string_view stored);

// The marked stored form ("dpapi:" and the base64 of the protected bytes), for files whose
// readers must tell a protected value that cannot be opened from a plain token.
std::expected<std::string, std::string> protect_token_marked(std::string_view token);

// A stored value read back: a marked value is unprotected, and is nothing when this user's
// key does not open it (or its bytes are no UTF-8); any other text is the plain token.
std::optional<TokenValue> read_marked_token_value(std::string_view stored);

// The file's JSON document; nothing when it is missing, cannot be read, or is not UTF-8
// JSON.
std::optional<base::Json> read_token_file(const std::filesystem::path& path);

// Writes `text` as the whole file (a temporary file, then a rename), creating its folder.
// Callers hold token_file_lock().
std::expected<void, std::string> write_token_file(const std::filesystem::path& path, std::string_view text);
// The same through the named temporary file, both readable by the user alone (mode 0600).
std::expected<void, std::string> write_token_file(const std::filesystem::path& path, std::string_view text,
                                                  const std::filesystem::path& tmp_path);

// Held by every writer of a token file, across the read when a write depends on what the
// file holds now.
std::mutex& token_file_lock();

}  // namespace kelvane::state
