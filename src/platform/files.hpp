#pragma once
// File operations whose safe form differs between systems: reading a file that must be a
// regular file without ever blocking on it, and a rename that never replaces anything.
//
// Stand-in: POSIX calls on the real file system (open with O_NONBLOCK, fstat; renameat2
// with RENAME_NOREPLACE, or link and unlink where the file system lacks it).
// Win32: CreateFileW and GetFileType; MoveFileExW without MOVEFILE_REPLACE_EXISTING.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kelvane::platform {

// The whole content of `path`, which must be a regular file or a link to one. A FIFO, a
// device, a socket or a directory in its place is an error at once, never a wait.
std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path);

struct MoveError {
    bool exists = false;  // `to` was taken: nothing was moved
    std::string text;
};
// Renames `from` to `to` only if nothing exists at `to`, atomically: of two movers that
// race for one name, one gets it and the other gets `exists`.
std::expected<void, MoveError> move_file_no_replace(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves `target` out of the way inside its own folder, never onto a file kept earlier: to
// `name` when one is given, otherwise to the first free name of the series
// <prefix>-<UTC time stamp><ext>, <prefix>-<stamp>-2<ext>, ... (ext is the target's). Each
// name is taken by move_file_no_replace, so two programs (or two set-asides within the same
// second) never pick the same one. Returns where the file went.
std::expected<std::filesystem::path, std::string> set_file_aside(const std::filesystem::path& target,
                                                                 const std::string& prefix,
                                                                 const std::optional<std::string>& name = std::nullopt);

// ---- folder listings, shared reads, metadata, local time ----
//
// Stand-in: readdir with lstat of each entry (a symbolic link is a name surrogate; it
// carries the directory flag when it leads to a directory, as a directory link does on
// Windows); pread on a file opened read-only; stat; localtime_r under TZ.
// Win32: FindFirstFileExW (FindExInfoBasic) and FindNextFileW, the name-surrogate bit of
// the reparse tag in dwReserved0; CreateFileW sharing read, write and delete with
// GetFileSizeEx, SetFilePointerEx and ReadFile; CreateFileW with backup semantics and
// GetFileInformationByHandle; GetLocalTime.

// Windows file time: 100-nanosecond units since 1601-01-01 UTC.
inline constexpr std::int64_t kFileTimeUnixEpoch = 116444736000000000;

struct FolderEntry {
    std::string name;             // the file name alone, UTF-8
    bool directory = false;       // FILE_ATTRIBUTE_DIRECTORY
    bool name_surrogate = false;  // a symbolic link or junction (never entered as a folder)
    std::int64_t last_write = 0;  // FILETIME of the entry itself, as the listing reports it
};

enum class ListResult {
    Listed,     // every entry was handed over
    Cut,        // reading the entries failed part-way; those handed over stand
    CannotOpen  // the folder cannot be listed at all
};
// Hands each entry of `folder` to `visit` in the order the system returns them, without
// "." and "..", and without opening any of them.
ListResult list_folder(const std::filesystem::path& folder, const std::function<void(const FolderEntry&)>& visit);

// A file opened for reading while others may go on writing, renaming or deleting it.
class SharedReadFile {
public:
    static std::expected<SharedReadFile, std::string> open(const std::filesystem::path& path);
    SharedReadFile(SharedReadFile&& other) noexcept;
    SharedReadFile& operator=(SharedReadFile&& other) noexcept;
    SharedReadFile(const SharedReadFile&) = delete;
    SharedReadFile& operator=(const SharedReadFile&) = delete;
    ~SharedReadFile();

    // The size of the open file.
    std::expected<std::uint64_t, std::string> size() const;
    // Up to `count` bytes from byte `offset` on; fewer only where the file ends first.
    std::expected<std::string, std::string> read_at(std::uint64_t offset, std::uint64_t count) const;

private:
    explicit SharedReadFile(std::intptr_t handle) : handle_(handle) {}
    std::intptr_t handle_ = -1;
};

struct FileMetadata {
    bool directory = false;
    std::int64_t last_write = 0;  // FILETIME
    // A regular file: no folder, FIFO, device or socket, which a reader could wait on.
    bool regular = false;
};
// What `path` leads to, links followed; nothing when it cannot be read.
std::optional<FileMetadata> file_metadata(const std::filesystem::path& path);

struct SYSTEMTIME {
    std::uint16_t wYear = 0;
    std::uint16_t wMonth = 0;
    std::uint16_t wDayOfWeek = 0;
    std::uint16_t wDay = 0;
    std::uint16_t wHour = 0;
    std::uint16_t wMinute = 0;
    std::uint16_t wSecond = 0;
    std::uint16_t wMilliseconds = 0;
};
// The local date and time of day.
SYSTEMTIME GetLocalTime();

}  // namespace kelvane::platform
