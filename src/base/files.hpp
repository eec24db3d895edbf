#pragma once
// Whole-file reads and writes. Every file the program writes goes through
// write_file_atomic, so a reader never sees half a file.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace kelvane::base {

std::expected<std::string, std::string> read_file(const std::filesystem::path& path);

// Creates or truncates `path` and writes `bytes` to it.
std::expected<void, std::string> write_file(const std::filesystem::path& path, std::string_view bytes);

// Renames `from` to `to`, replacing a file at `to`.
std::expected<void, std::string> replace_file(const std::filesystem::path& from, const std::filesystem::path& to);

// Writes `bytes` to `tmp_path`, then renames it to `path`. On failure `path` keeps its
// old content; a failed rename leaves the temporary file behind.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                   const std::filesystem::path& tmp_path);

// The temporary file of the atomic write as the program names it: the target's path
// with its extension replaced by "tmp" (settings.json -> settings.tmp).
std::filesystem::path tmp_path_for(const std::filesystem::path& path);

}  // namespace kelvane::base
