#pragma once
// Data protection for the current user: CryptProtectData / CryptUnprotectData with no
// extra entropy and no prompt (CRYPTPROTECT_UI_FORBIDDEN).
//
// Stand-in: an authenticated cipher (XSalsa20-Poly1305) under a per-user key kept in the
// stand-in root as dpapi/<uid>.key, mode 0600, made at the first protect. A blob made under
// another key, or altered, does not unprotect.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::platform {

// The protected blob of `plain`, or the system's error text.
std::expected<std::string, std::string> CryptProtectData(std::string_view plain);
// The bytes a blob protects; nothing when the blob is not one this user's key accepts.
std::optional<std::string> CryptUnprotectData(std::string_view blob);

}  // namespace kelvane::platform
