#include "state/document_file.hpp"

#include <system_error>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "platform/files.hpp"

namespace kelvane::state {

namespace fs = std::filesystem;

std::expected<std::string, std::string> read_document_bytes(const DocumentFile& file) {
    return platform::read_regular_file(file.path);
}

bool document_missing(const DocumentFile& file) {
    std::error_code ec;
    return fs::symlink_status(file.path, ec).type() == fs::file_type::not_found;
}

std::string printable_text(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    for (std::size_t pos = 0; pos < raw.size();) {
        const std::size_t start = pos;
        bool valid = true;
        base::utf8_next(raw, pos, valid);
        if (valid)
            out.append(raw, start, pos - start);
        else
            out += "\xEF\xBF\xBD";
    }
    return out;
}

std::expected<void, std::string> set_document_aside(const DocumentFile& file, const std::string& reason,
                                                    const std::optional<std::string>& forced) {
    if (document_missing(file)) return {};
    auto aside = platform::set_file_aside(file.path, file.aside_prefix, forced);
    if (!aside) return std::unexpected(aside.error());
    const std::string name = base::path_to_utf8(file.path.filename());
    base::diag(file.tag, name + " could not be read (" + printable_text(reason) + "); kept it as " +
                             base::path_to_utf8(aside->filename()));
    return {};
}

std::expected<void, std::string> save_document(const DocumentFile& file, const std::string& text,
                                               std::optional<std::string>& unreadable,
                                               const std::optional<std::string>& forced) {
    const fs::path tmp = base::tmp_path_for(file.path);
    auto result = base::write_temp_file(tmp, text);
    if (result && unreadable) {
        if (auto moved = set_document_aside(file, *unreadable, forced); moved)
            unreadable.reset();
        else
            result = std::unexpected("cannot set the unreadable " + base::path_to_utf8(file.path.filename()) +
                                     " aside: " + moved.error());
    }
    if (result) result = base::replace_file(tmp, file.path);
    return result;
}

}  // namespace kelvane::state
