// Real files on the Linux file system; nothing of the desktop model is involved.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/text.hpp"

#include "platform/files.hpp"

namespace kelvane::platform {

namespace {

std::string describe(const char* what, const std::filesystem::path& path, int err) {
    return std::string(what) + ' ' + base::path_to_utf8(path) + ": " + std::generic_category().message(err);
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
    // O_NONBLOCK: opening a FIFO for reading would otherwise wait for a writer.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(describe("cannot open", path, errno));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::unexpected(describe("cannot read", path, errno));
    if (!S_ISREG(st.st_mode))
        return std::unexpected("cannot read " + base::path_to_utf8(path) + ": not a regular file");
    std::string data;
    if (st.st_size > 0) data.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(describe("cannot read", path, errno));
        }
        if (n == 0) break;
        data.append(buf, static_cast<std::size_t>(n));
    }
    return data;
}

std::expected<void, MoveError> move_file_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
    int err = errno;
    if (err == EINVAL || err == ENOSYS || err == ENOTSUP) {
        // No RENAME_NOREPLACE here: a hard link is just as exclusive.
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            return {};
        }
        err = errno;
    }
    return std::unexpected(MoveError{err == EEXIST, describe("cannot move aside", from, err)});
}

}  // namespace kelvane::platform
