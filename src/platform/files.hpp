#pragma once
// File operations whose safe form differs between systems: reading a file that must be a
// regular file without ever blocking on it, and a rename that never replaces anything.
//
// Stand-in: POSIX calls on the real file system (open with O_NONBLOCK, fstat; renameat2
// with RENAME_NOREPLACE, or link and unlink where the file system lacks it).
// Win32: CreateFileW and GetFileType; MoveFileExW without MOVEFILE_REPLACE_EXISTING.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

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

}  // namespace kelvane::platform
