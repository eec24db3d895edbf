// Whole-file reads on Windows (the C runtime's POSIX-like calls).
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>

#include <cerrno>

#include "base/files.hpp"

namespace kelvane::base::detail {

ReadError read_whole_file(const std::filesystem::path& path, std::string& out) {
    const int fd = ::_wopen(path.c_str(), _O_RDONLY | _O_BINARY | _O_NOINHERIT);
    if (fd < 0) return {"open", errno};
    struct Closer {
        int fd;
        ~Closer() { ::_close(fd); }
    } closer{fd};
    struct _stat64 st {};
    if (::_fstat64(fd, &st) != 0) return {"read", errno};
    if (st.st_mode & _S_IFDIR) return {"read", EISDIR};
    // A pipe or a device (CON, NUL) is no file to read whole.
    if (!(st.st_mode & _S_IFREG)) return {"read", 0, true};
    if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
    char buf[16384];
    for (;;) {
        const int n = ::_read(fd, buf, sizeof buf);
        if (n < 0) return {"read", errno};
        if (n == 0) return {};
        out.append(buf, static_cast<std::size_t>(n));
    }
}

}  // namespace kelvane::base::detail
