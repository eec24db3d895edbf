/*
 * Wraps libsodium for random bytes, SHA-256 digests and base64url text, passing raw bytes in
 * std::string. The random and digest functions start the library first and throw if it cannot
 * start.
 */
#include "platform/crypto.hpp"

#include <sodium.h>

#include <stdexcept>

namespace kelvane::platform {

namespace {

void start_sodium() {
    // A repeated start returns 1, so calling this before each operation is harmless.
    if (sodium_init() < 0) throw std::runtime_error("the cipher library did not start");
}

}  // namespace

std::string random_bytes(std::size_t count) {
    start_sodium();
    std::string out(count, '\0');
    randombytes_buf(out.data(), out.size());
    return out;
}

std::string sha256(std::string_view bytes) {
    start_sodium();
    std::string out(crypto_hash_sha256_BYTES, '\0');
    crypto_hash_sha256(reinterpret_cast<unsigned char*>(out.data()),
                       reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    return out;
}

std::string base64url(std::string_view bytes) {
    constexpr int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
    // The length counts a NUL: one input byte gives 3, cut to 2 characters below.
    std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      variant);
    out.resize(out.size() - 1);  // the terminating NUL
    return out;
}

}  // namespace kelvane::platform
