// The temporary file of the atomic write on Windows (the C runtime's POSIX-like calls).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <string>

#include "base/files.hpp"

namespace kelvane::base::detail {

TempWriteError write_new_file(const std::filesystem::path& tmp, std::string_view bytes, const WriteOptions& options) {
    // Never reuse a file left by an earlier run; the new one takes the folder's ACL, which in
    // the user's profile is the user's own, so owner_only needs nothing more here.
    (void)options.owner_only;
    ::_wunlink(tmp.c_str());
    const int fd =
        ::_wopen(tmp.c_str(), _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY | _O_NOINHERIT, _S_IREAD | _S_IWRITE);
    if (fd < 0) return {"create", errno};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    int err = 0;
    while (left > 0) {
        const unsigned chunk = left > INT_MAX ? INT_MAX : static_cast<unsigned>(left);
        const int n = ::_write(fd, p, chunk);
        if (n < 0) {
            err = errno;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!err && options.sync && ::_commit(fd) != 0) err = errno;
    if (::_close(fd) != 0 && !err) err = errno;
    if (err) {
        ::_wunlink(tmp.c_str());
        return {"write", err};
    }
    return {};
}

void close_kept_file(KeptFile& kept) { kept.handle = -1; }

TempWriteError write_kept_file(const std::filesystem::path& tmp, std::span<const std::string_view> pieces,
                               KeptFile& kept) {
    // No swap of two names in one step here, so there is never a kept file: a new one each time.
    kept.handle = -1;
    std::string bytes;
    std::size_t size = 0;
    for (std::string_view p : pieces) size += p.size();
    bytes.reserve(size);
    for (std::string_view p : pieces) bytes += p;
    return write_new_file(tmp, bytes, WriteOptions{});
}

bool swap_into_place(const std::filesystem::path&, const std::filesystem::path&, KeptFile&) { return false; }

}  // namespace kelvane::base::detail
