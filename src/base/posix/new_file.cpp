// The temporary file of the atomic write on POSIX systems.
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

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

namespace {

// Every piece, in order, from the file's start; 0 or the errno of the failed write.
int write_pieces(int fd, std::span<const std::string_view> pieces, off_t& total) {
    std::vector<iovec> iov;
    iov.reserve(pieces.size());
    total = 0;
    for (std::string_view p : pieces) {
        if (p.empty()) continue;
        iov.push_back({const_cast<char*>(p.data()), p.size()});
        total += static_cast<off_t>(p.size());
    }
    std::size_t next = 0;
    while (next < iov.size()) {
        const int count = static_cast<int>(std::min<std::size_t>(iov.size() - next, IOV_MAX));
        const ssize_t n = ::writev(fd, iov.data() + next, count);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        if (n == 0) return EIO;
        // A short write ends inside some piece: go on from there.
        std::size_t left = static_cast<std::size_t>(n);
        while (left > 0) {
            iovec& v = iov[next];
            if (left >= v.iov_len) {
                left -= v.iov_len;
                ++next;
            } else {
                v.iov_base = static_cast<char*>(v.iov_base) + left;
                v.iov_len -= left;
                left = 0;
            }
        }
    }
    return 0;
}

}  // namespace

void close_kept_file(KeptFile& kept) {
    if (kept.handle >= 0) ::close(kept.handle);
    kept.handle = -1;
}

TempWriteError write_kept_file(const std::filesystem::path& tmp, std::span<const std::string_view> pieces,
                               KeptFile& kept) {
    int fd = kept.handle;
    kept.handle = -1;
    if (fd >= 0) {
        // Only the file we left there, still under the temporary name, a plain file of ours
        // with no other name: another file or a link in its place would decide where the
        // bytes go and who reads them.
        struct stat held {
        }, named{};
        const bool ours = ::fstat(fd, &held) == 0 && ::lstat(tmp.c_str(), &named) == 0 && S_ISREG(named.st_mode) &&
                          held.st_dev == named.st_dev && held.st_ino == named.st_ino && held.st_nlink == 1 &&
                          held.st_uid == ::geteuid() && ::lseek(fd, 0, SEEK_SET) == 0;
        if (!ours) {
            ::close(fd);
            fd = -1;
        }
    }
    if (fd < 0) {
        ::unlink(tmp.c_str());
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0) return {"create", errno};
    }
    off_t total = 0;
    int err = write_pieces(fd, pieces, total);
    // An older, longer text must not leave its end behind.
    if (!err && ::ftruncate(fd, total) != 0) err = errno;
    // The data and what it takes to read it back (the size, the blocks); the times need not
    // be on the disk before the rename.
    if (!err && ::fdatasync(fd) != 0) err = errno;
    if (::close(fd) != 0 && !err) err = errno;
    if (err) {
        ::unlink(tmp.c_str());
        return {"write", err};
    }
    return {};
}

bool swap_into_place(const std::filesystem::path& tmp, const std::filesystem::path& target, KeptFile& kept) {
    // The file about to be replaced, held from before the swap so that it is the very one kept.
    const int fd = ::open(target.c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat st {};
    // A target with another name (a link the user made) is replaced, never written over later.
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1 ||
        ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) != 0) {
        ::close(fd);
        return false;
    }
    close_kept_file(kept);
    kept.handle = fd;
    return true;
}

}  // namespace kelvane::base::detail
