#pragma once
// Whole-file reads and writes. Every file the program writes goes through
// write_file_atomic, so a reader never sees half a file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane::base {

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
// The system's part of write_temp_file: create `tmp` anew (exclusively, with the mode the
// options ask for), write, flush, close. Returns the errno-style error code, 0 on success,
// and which step failed.
struct TempWriteError {
    const char* step = nullptr;  // "create" or "write"
    int err = 0;
};
TempWriteError write_new_file(const std::filesystem::path& tmp, std::string_view bytes, const WriteOptions& options);
}  // namespace detail

}  // namespace kelvane::base
