#pragma once
// A JSON document kept in one file of the data folder (settings.json,
// desktop-layout.json). A load tells a missing file from one that is there but cannot be
// used; such a file is set aside in the same folder before the first save would replace
// it, so nothing the user had is lost. Saves are atomic (a temporary file, then a rename).
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>

namespace kelvane::state {

struct DocumentFile {
    std::filesystem::path path;
    std::string tag;           // of the diagnostic lines: "settings", "layout"
    std::string aside_prefix;  // the set-aside name starts so: "settings.bad"
};

// What a load found: the document, or no file at all, or the reason the file that is
// there cannot be used.
template <class T>
struct DocumentLoad {
    std::optional<T> value;
    bool missing = false;
    std::string reason;
    bool unreadable() const { return !value && !missing; }
};

// The file's bytes; anything but a regular file (a FIFO, a device) is unreadable and
// never waited on.
std::expected<std::string, std::string> read_document_bytes(const DocumentFile& file);

// True when nothing at all is at the path (a dangling link counts as something).
bool document_missing(const DocumentFile& file);

// Reads the file and hands its bytes to `parse` (-> std::expected<T, std::string>, the
// error being the reason).
template <class Parse>
auto load_document(const DocumentFile& file, Parse&& parse) {
    using T = typename std::invoke_result_t<Parse, const std::string&>::value_type;
    DocumentLoad<T> out;
    auto bytes = read_document_bytes(file);
    std::expected<T, std::string> parsed = bytes ? std::forward<Parse>(parse)(*bytes) : std::unexpected(bytes.error());
    if (parsed) {
        out.value = std::move(*parsed);
    } else if (document_missing(file)) {
        out.missing = true;
    } else {
        out.reason = std::move(parsed.error());
    }
    return out;
}

// Moves the unreadable file out of the way (to `forced` when given, else to a time-stamped
// name; see platform::set_file_aside) and says so in one diagnostic line with the reason.
// A file gone meanwhile is nothing to lose: success.
std::expected<void, std::string> set_document_aside(const DocumentFile& file, const std::string& reason,
                                                    const std::optional<std::string>& forced = std::nullopt);

// Writes `text` as the whole file. With `unreadable` holding the reason, the file found
// unreadable is first set aside (and `unreadable` emptied), after the new text is safely in
// its temporary file, so a failed write never moves the old file.
std::expected<void, std::string> save_document(const DocumentFile& file, const std::string& text,
                                               std::optional<std::string>& unreadable,
                                               const std::optional<std::string>& forced = std::nullopt);

// The text with ill-formed UTF-8 replaced by U+FFFD, for diagnostics that quote a reader's
// message (which may quote the file).
std::string printable_text(const std::string& raw);

}  // namespace kelvane::state
