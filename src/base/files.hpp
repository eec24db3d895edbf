#pragma once
// Whole-file reads and writes. Every file the program writes goes through
// write_file_atomic, so a reader never sees half a file.
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

namespace kelvane::base {

// The whole of a regular file. Anything else (a folder, a FIFO, a device) is unreadable and
// is never waited on: opening a FIFO for reading would block until a writer comes.
std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

struct WriteOptions {
    // Where the bytes go first; empty: tmp_path_for(target).
    std::filesystem::path tmp_path;
    // Readable and writable by the user only, from the file's first byte on (mode 0600). On
    // Windows the file keeps the folder's ACL, which in the user's profile is the user's own.
    bool owner_only = false;
    // Flushed to the disk before the rename, so a crash leaves the old file or the new one.
    bool sync = true;
};

// Replaces whatever file is at `tmp_path` with a new one holding `bytes` (written as the
// options say), without touching the target yet. The first step of write_file_atomic,
// for a caller that has to do something between writing and replacing.
std::expected<void, std::string> write_temp_file(const std::filesystem::path& tmp_path, std::string_view bytes,
                                                 const WriteOptions& options = {});

// Renames `from` to `to`, replacing a file at `to`.
std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to the temporary file, then renames it to `path`. On failure `path` keeps
// its old content; a failed rename leaves the temporary file behind.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   const WriteOptions& options = {});

// The same, with the temporary file named and the other options at their defaults.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   const std::filesystem::path& tmp_path);

// Creates or replaces the file at `path` with `bytes`, not atomically (for a file nobody
// reads while it is written, such as a download).
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// The temporary file of the atomic write as the program names it: the target's path
// with its extension replaced by "tmp" (settings.json -> settings.tmp).
std::filesystem::path tmp_path_for(const std::filesystem::path& path);

namespace detail {
// The file that RewrittenFile left at its temporary name, held open: while it is open its
// identity cannot pass to another file, so the next write can tell it is still there.
struct KeptFile {
    int handle = -1;
};
void close_kept_file(KeptFile& kept);
}  // namespace detail

// Writes one file again and again with the atomic replace, for a large file saved often:
// the whole text goes to the temporary file and is flushed to the disk, then the temporary
// file takes the target's name. Where the file system swaps two names in one step, the file
// it replaces stays behind under the temporary name and the next write overwrites it in
// place, so a write neither allocates a new file nor frees the old one (each costs about as
// much as the flush itself). Only the very file this writer left there is written over;
// anything else at the temporary name is replaced as write_file_atomic does. Between writes
// the temporary file holds the previous text. One writer per target, one thread at a time.
class RewrittenFile {
public:
    // tmp_path empty: tmp_path_for(target).
    explicit RewrittenFile(std::filesystem::path target, std::filesystem::path tmp_path = {});
    ~RewrittenFile();
    RewrittenFile(RewrittenFile&& other) noexcept;
    RewrittenFile& operator=(RewrittenFile&& other) noexcept;
    const std::filesystem::path& target() const { return target_; }
    // The file's bytes are the pieces one after another. On failure the target keeps its old
    // content.
    std::expected<void, std::string> write(std::span<const std::string_view> pieces);
    std::expected<void, std::string> write(std::string_view bytes) { return write(std::span(&bytes, 1)); }

private:
    std::filesystem::path target_;
    std::filesystem::path tmp_;
    detail::KeptFile kept_;
};

namespace detail {
// The system's part of read_file: the bytes of the file at `path` into `out`, or which step
// failed ("open" or "read") with its errno-style code; not_regular for anything but a
// regular file.
struct ReadError {
    const char* step = nullptr;
    int err = 0;
    bool not_regular = false;
};
ReadError read_whole_file(const std::filesystem::path& path, std::string& out);
// The system's part of write_temp_file: create `tmp` anew (exclusively, with the mode the
// options ask for), write, flush, close. Returns the errno-style error code, 0 on success,
// and which step failed.
struct TempWriteError {
    const char* step = nullptr;  // "create" or "write"
    int err = 0;
};
TempWriteError write_new_file(const std::filesystem::path& tmp, std::string_view bytes, const WriteOptions& options);
// The system's part of RewrittenFile: writes the pieces to `tmp` (over the kept file while it
// is still the one left there, else into a new file as write_new_file does), data flushed.
// The kept file is used up either way.
TempWriteError write_kept_file(const std::filesystem::path& tmp, std::span<const std::string_view> pieces,
                               KeptFile& kept);
// Swaps the names of `tmp` and `target` in one step where the system can and `target` is a
// plain file with no other name, and keeps it as the next temporary file. False: nothing was
// done, and the caller renames.
bool swap_into_place(const std::filesystem::path& tmp, const std::filesystem::path& target, KeptFile& kept);
}  // namespace detail

}  // namespace kelvane::base
