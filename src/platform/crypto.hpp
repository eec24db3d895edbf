#pragma once
// The system's cryptographic random generator, SHA-256 and base64url (RFC 4648 section 5,
// without padding), from libsodium (its random bytes come from the system: getrandom,
// RtlGenRandom).
#include <cstddef>
#include <string>
#include <string_view>

namespace kelvane::platform {

// `count` random bytes.
std::string random_bytes(std::size_t count);
// The 32 bytes of the digest.
std::string sha256(std::string_view bytes);
std::string base64url(std::string_view bytes);

}  // namespace kelvane::platform
