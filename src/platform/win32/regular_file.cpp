/*
 * Reads a whole disk file into memory and moves a file without overwriting a target. Both report
 * failure in the returned value, with a text from describe that joins the action, the path as
 * UTF-8 and the system's message for the error code. The read takes an open handle through a type
 * check and a chunked loop, while the move is a single call.
 */
#include "platform/files.hpp"

#include <windows.h>

#include <system_error>

#include "base/text.hpp"

namespace kelvane::platform {

namespace {

std::string describe(const char* what, const std::filesystem::path& path, DWORD err) {
    return std::string(what) + ' ' + base::path_to_utf8(path) + ": " +
           std::system_category().message(static_cast<int>(err));
}

}  // namespace

std::expected<std::string, std::string> read_regular_file(const std::filesystem::path& path) {
    // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open at all.
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::unexpected(describe("cannot open", path, ::GetLastError()));
    // Built only after the open succeeded, so each return below closes a valid handle.
    struct Closer {
        HANDLE h;
        ~Closer() { ::CloseHandle(h); }
    } closer{h};
    // Pipes and the console can be opened by name too, and reading one could block or never end.
    if (::GetFileType(h) != FILE_TYPE_DISK)
        return std::unexpected("cannot read " + base::path_to_utf8(path) + ": not a regular file");
    std::string data;
    char buf[16384];
    for (;;) {
        DWORD n = 0;
        if (!::ReadFile(h, buf, sizeof buf, &n, nullptr))
            return std::unexpected(describe("cannot read", path, ::GetLastError()));
        // A successful read of zero bytes is the end of the file.
        if (n == 0) break;
        data.append(buf, n);
    }
    return data;
}

std::expected<void, MoveError> move_file_no_replace(const std::filesystem::path& from,
                                                    const std::filesystem::path& to) {
    // With no flags an existing target makes the call fail, and so does a move to another volume.
    if (::MoveFileExW(from.c_str(), to.c_str(), 0)) return {};
    // Saved first, since building the text makes calls that may change the last error.
    const DWORD err = ::GetLastError();
    return std::unexpected(
        MoveError{err == ERROR_ALREADY_EXISTS || err == ERROR_FILE_EXISTS, describe("cannot move aside", from, err)});
}

}  // namespace kelvane::platform
