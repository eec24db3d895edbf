/*
 * Wraps the system-level file steps in the detail namespace and turns their failures into readable
 * messages. A detail call reports the step that failed, or a null step for success, and describe
 * joins that step, the path and the reason. The atomic writes fill a temporary file first and only
 * then rename it over the target. RewrittenFile follows the same order but holds a handle between
 * writes so the temporary file can be reused.
 */
#include "base/files.hpp"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <system_error>
#include <utility>

#include "base/text.hpp"

namespace kelvane::base {

namespace fs = std::filesystem;

namespace {

std::string describe(std::string_view what, const fs::path& path, const std::string& reason) {
    std::string s(what);
    s += ' ';
    s += path_to_utf8(path);
    s += ": ";
    s += reason;
    return s;
}

// Code 0 gets a text of its own, because the system's message for 0 would describe success.
std::string errno_text(int err) {
    return err ? std::generic_category().message(err) : std::string("input/output error");
}

}  // namespace

std::expected<std::string, std::string> read_file(const fs::path& path) {
    std::string data;
    const detail::ReadError e = detail::read_whole_file(path, data);
    if (!e.step) return data;
    if (e.not_regular) return std::unexpected(describe(std::string("cannot ") + e.step, path, "not a regular file"));
    return std::unexpected(describe(std::string("cannot ") + e.step, path, errno_text(e.err)));
}

std::expected<void, std::string> write_temp_file(const fs::path& tmp_path, std::string_view bytes,
                                                 const WriteOptions& options) {
    const detail::TempWriteError e = detail::write_new_file(tmp_path, bytes, options);
    if (!e.step) return {};
    return std::unexpected(describe(std::string("cannot ") + e.step, tmp_path, errno_text(e.err)));
}

// The error_code overload of rename reports failure without throwing, so it reaches the caller as
// a message naming both paths.
std::expected<void, std::string> replace_file(const fs::path& from, const fs::path& to) {
    std::error_code ec;
    fs::rename(from, to, ec);
    if (ec) return std::unexpected(describe("cannot rename " + path_to_utf8(from) + " to", to, ec.message()));
    return {};
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   const WriteOptions& options) {
    // The default name lies in the target's own folder. A custom one should be on the same file
    // system, as a rename generally can't cross to another.
    const fs::path tmp = options.tmp_path.empty() ? tmp_path_for(path) : options.tmp_path;
    // Returning here, before the rename, is what leaves the target untouched when the write fails.
    if (auto w = write_temp_file(tmp, bytes, options); !w) return w;
    return replace_file(tmp, path);
}

std::expected<void, std::string> write_file_atomic(const fs::path& path, std::string_view bytes,
                                                   const fs::path& tmp_path) {
    return write_file_atomic(path, bytes, WriteOptions{.tmp_path = tmp_path});
}

std::expected<void, std::string> write_file(const fs::path& path, std::string_view bytes) {
    return write_temp_file(path, bytes, WriteOptions{.sync = false});
}

// target_ is declared before tmp_ and so is set first. The default name must be built from the
// member, because the parameter has already been moved from.
RewrittenFile::RewrittenFile(fs::path target, fs::path tmp_path)
    : target_(std::move(target)), tmp_(tmp_path.empty() ? tmp_path_for(target_) : std::move(tmp_path)) {}

RewrittenFile::~RewrittenFile() { detail::close_kept_file(kept_); }

// The exchange resets the source's handle to -1, so two objects never own the same one.
RewrittenFile::RewrittenFile(RewrittenFile&& other) noexcept
    : target_(std::move(other.target_)), tmp_(std::move(other.tmp_)), kept_(std::exchange(other.kept_, {})) {}

RewrittenFile& RewrittenFile::operator=(RewrittenFile&& other) noexcept {
    // Without this test, self-assignment would close the handle the object still needs.
    if (this != &other) {
        detail::close_kept_file(kept_);
        target_ = std::move(other.target_);
        tmp_ = std::move(other.tmp_);
        kept_ = std::exchange(other.kept_, {});
    }
    return *this;
}

std::expected<void, std::string> RewrittenFile::write(std::span<const std::string_view> pieces) {
    const detail::TempWriteError e = detail::write_kept_file(tmp_, pieces, kept_);
    if (e.step) return std::unexpected(describe(std::string("cannot ") + e.step, tmp_, errno_text(e.err)));
    if (detail::swap_into_place(tmp_, target_, kept_)) return {};
    // Reached when the names could not be swapped: a plain rename finishes the write.
    return replace_file(tmp_, target_);
}

// Only the last extension changes: a.tar.gz gives a.tar.tmp, and a name without one gains .tmp.
fs::path tmp_path_for(const fs::path& path) {
    fs::path tmp = path;
    tmp.replace_extension("tmp");
    return tmp;
}

}  // namespace kelvane::base
