// The temporary file of the atomic write on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"

namespace kelvane::base::detail {

TempWriteError write_new_file(const std::filesystem::path& tmp, std::string_view bytes, const WriteOptions& options) {
    // A file left by an earlier run (or put there by someone else) is never reused: its
    // mode or a link in its place would decide who can read what we write.
    ::unlink(tmp.c_str());
    const mode_t mode = options.owner_only ? 0600 : 0666;
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd < 0) return {"create", errno};
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    int err = 0;
    while (left > 0) {
        const ssize_t n = ::write(fd, p, left);
        if (n < 0) {
            if (errno == EINTR) continue;
            err = errno;
            break;
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
    if (!err && options.sync && ::fsync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return {"write", err};
    }
    return {};
}

}  // namespace kelvane::base::detail
