// Data protection on the stand-in: libsodium's secretbox under a key of the current user
// that lives in the stand-in root, readable by that user alone.
#include "platform/data_protection.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>

#include "platform/stand-in/control.hpp"

namespace kelvane::platform {

namespace {

// Marks our blobs, so a plain text is never mistaken for one.
constexpr std::string_view kMagic = "KVDP\x01";

std::string key_path() {
    return standin::sim_root() + "/dpapi/" + std::to_string(static_cast<unsigned long>(::getuid())) + ".key";
}

std::string errno_text(const std::string& what) { return what + ": " + std::strerror(errno); }

std::expected<std::string, std::string> read_key(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno_text(path));
    std::string key(crypto_secretbox_KEYBYTES, '\0');
    const ssize_t n = ::read(fd, key.data(), key.size());
    char extra = 0;
    const ssize_t more = ::read(fd, &extra, 1);
    ::close(fd);
    if (n != static_cast<ssize_t>(key.size()) || more != 0)
        return std::unexpected(path + ": the data protection key is damaged");
    return key;
}

// The user's key; made (mode 0600, in a folder of mode 0700) when `create` and it is missing.
// Two processes making it at once agree: the key is linked into place only if none is there.
std::expected<std::string, std::string> user_key(bool create) {
    static std::mutex m;
    std::lock_guard g(m);
    const std::string path = key_path();
    auto key = read_key(path);
    // A key that is there but unreadable is never replaced: blobs made under it would be lost.
    if (key || !create || ::access(path.c_str(), F_OK) == 0) return key;
    if (sodium_init() < 0) return std::unexpected(std::string("the cipher library did not start"));
    const std::string dir = standin::sim_root() + "/dpapi";
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(errno_text(dir));
    std::string fresh(crypto_secretbox_KEYBYTES, '\0');
    crypto_secretbox_keygen(reinterpret_cast<unsigned char*>(fresh.data()));
    const std::string tmp = path + "." + std::to_string(::getpid()) + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(errno_text(tmp));
    const bool written =
        ::write(fd, fresh.data(), fresh.size()) == static_cast<ssize_t>(fresh.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(tmp.c_str());
        return std::unexpected(errno_text(tmp));
    }
    const int linked = ::link(tmp.c_str(), path.c_str());
    const int link_errno = errno;
    ::unlink(tmp.c_str());
    if (linked != 0 && link_errno != EEXIST) {
        errno = link_errno;
        return std::unexpected(errno_text(path));
    }
    return read_key(path);
}

}  // namespace

std::expected<std::string, std::string> CryptProtectData(std::string_view plain) {
    if (sodium_init() < 0) return std::unexpected(std::string("the cipher library did not start"));
    auto key = user_key(true);
    if (!key) return std::unexpected(key.error());
    std::string blob(kMagic);
    blob.resize(kMagic.size() + crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    auto* nonce = reinterpret_cast<unsigned char*>(blob.data() + kMagic.size());
    randombytes_buf(nonce, crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(nonce + crypto_secretbox_NONCEBYTES, reinterpret_cast<const unsigned char*>(plain.data()),
                          plain.size(), nonce, reinterpret_cast<const unsigned char*>(key->data()));
    sodium_memzero(key->data(), key->size());
    return blob;
}

std::optional<std::string> CryptUnprotectData(std::string_view blob) {
    if (sodium_init() < 0) return std::nullopt;
    const std::size_t head = kMagic.size() + crypto_secretbox_NONCEBYTES;
    if (blob.size() < head + crypto_secretbox_MACBYTES || !blob.starts_with(kMagic)) return std::nullopt;
    auto key = user_key(false);
    if (!key) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + kMagic.size());
    std::string plain(blob.size() - head - crypto_secretbox_MACBYTES, '\0');
    const int rc =
        crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(plain.data()), nonce + crypto_secretbox_NONCEBYTES,
                                   blob.size() - head, nonce, reinterpret_cast<const unsigned char*>(key->data()));
    sodium_memzero(key->data(), key->size());
    if (rc != 0) return std::nullopt;
    return plain;
}

}  // namespace kelvane::platform
