// Folder listings, shared reads, metadata and the local time on the Linux file system.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "base/text.hpp"
#include "platform/files.hpp"

namespace kelvane::platform {

namespace {

std::int64_t file_time_of(const struct timespec& t) {
    return static_cast<std::int64_t>(t.tv_sec) * 10000000 + t.tv_nsec / 100 + kFileTimeUnixEpoch;
}

std::string io_error(const char* what, int err) {
    return std::string(what) + ": " + std::generic_category().message(err);
}

}  // namespace

ListResult list_folder(const std::filesystem::path& folder, const std::function<void(const FolderEntry&)>& visit) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return ListResult::CannotOpen;
    DIR* dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return ListResult::CannotOpen;
    }
    struct Closer {
        DIR* d;
        ~Closer() { ::closedir(d); }
    } closer{dir};
    FolderEntry entry;
    for (;;) {
        errno = 0;
        const struct dirent* e = ::readdir(dir);
        if (!e) return errno == 0 ? ListResult::Listed : ListResult::Cut;
        const std::string_view name = e->d_name;
        if (name == "." || name == "..") continue;
        struct stat st {};
        // An entry that went away between the two calls is not reported.
        if (::fstatat(fd, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entry.name.assign(name);
        entry.name_surrogate = S_ISLNK(st.st_mode);
        entry.directory = S_ISDIR(st.st_mode);
        if (entry.name_surrogate) {
            struct stat target {};
            entry.directory = ::fstatat(fd, e->d_name, &target, 0) == 0 && S_ISDIR(target.st_mode);
        }
        entry.last_write = file_time_of(st.st_mtim);
        visit(entry);
    }
}

std::expected<SharedReadFile, std::string> SharedReadFile::open(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO in the file's place must not hold the reader.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::unexpected(io_error(("cannot open " + base::path_to_utf8(path)).c_str(), errno));
    return SharedReadFile(fd);
}

SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

SharedReadFile& SharedReadFile::operator=(SharedReadFile&& other) noexcept {
    if (this != &other) {
        if (handle_ >= 0) ::close(static_cast<int>(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

SharedReadFile::~SharedReadFile() {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

std::expected<std::uint64_t, std::string> SharedReadFile::size() const {
    struct stat st {};
    if (::fstat(static_cast<int>(handle_), &st) != 0) return std::unexpected(io_error("cannot size", errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(std::string("cannot size: not a regular file"));
    return static_cast<std::uint64_t>(st.st_size);
}

std::expected<std::string, std::string> SharedReadFile::read_at(std::uint64_t offset, std::uint64_t count) const {
    std::string out;
    out.resize(static_cast<std::size_t>(count));
    std::size_t got = 0;
    while (got < out.size()) {
        const ssize_t n =
            ::pread(static_cast<int>(handle_), out.data() + got, out.size() - got, static_cast<off_t>(offset + got));
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(io_error("cannot read", errno));
        }
        if (n == 0) break;
        got += static_cast<std::size_t>(n);
    }
    out.resize(got);
    return out;
}

std::optional<FileMetadata> file_metadata(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileMetadata{S_ISDIR(st.st_mode), file_time_of(st.st_mtim), S_ISREG(st.st_mode)};
}

SYSTEMTIME GetLocalTime() {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    struct tm local {};
    const time_t secs = now.tv_sec;
    ::tzset();
    ::localtime_r(&secs, &local);
    SYSTEMTIME t;
    t.wYear = static_cast<std::uint16_t>(local.tm_year + 1900);
    t.wMonth = static_cast<std::uint16_t>(local.tm_mon + 1);
    t.wDayOfWeek = static_cast<std::uint16_t>(local.tm_wday);
    t.wDay = static_cast<std::uint16_t>(local.tm_mday);
    t.wHour = static_cast<std::uint16_t>(local.tm_hour);
    t.wMinute = static_cast<std::uint16_t>(local.tm_min);
    t.wSecond = static_cast<std::uint16_t>(local.tm_sec > 59 ? 59 : local.tm_sec);
    t.wMilliseconds = static_cast<std::uint16_t>(now.tv_nsec / 1000000);
    return t;
}

}  // namespace kelvane::platform
