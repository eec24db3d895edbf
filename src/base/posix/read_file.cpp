// Whole-file reads on POSIX systems.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"

namespace kelvane::base::detail {

ReadError read_whole_file(const std::filesystem::path& path, std::string& out) {
    // O_NONBLOCK so that a FIFO does not wait for a writer at the open; it is refused below.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return {"open", errno};
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return {"read", errno};
    if (S_ISDIR(st.st_mode)) return {"read", EISDIR};
    if (!S_ISREG(st.st_mode)) return {"read", 0, true};
    // Room for the whole file at once where its size is known (files under /proc report 0):
    // a large file read in growing steps costs more in copies than in reading.
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return {"read", errno};
        }
        if (n == 0) return {};
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace kelvane::base::detail
