// Folder listings, shared reads, metadata and the local time through the Win32 file API.
#include "platform/files.hpp"

#include <windows.h>

#include <system_error>

#include "base/text.hpp"

namespace kelvane::platform {

namespace {

std::int64_t file_time_of(const ::FILETIME& t) {
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime);
}

std::string describe(const char* what) {
    return std::string(what) + ": " + std::system_category().message(static_cast<int>(::GetLastError()));
}

std::string name_of(const wchar_t* s) {
    std::u16string_view w(reinterpret_cast<const char16_t*>(s));
    return base::utf16_to_utf8(w);
}

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }

}  // namespace

ListResult list_folder(const std::filesystem::path& folder, const std::function<void(const FolderEntry&)>& visit) {
    std::wstring pattern = folder.wstring();
    if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
    pattern += L'*';
    ::WIN32_FIND_DATAW data{};
    HANDLE find = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &data, FindExSearchNameMatch, nullptr,
                                     FIND_FIRST_EX_LARGE_FETCH);
    // Every folder but a drive root lists "." at least, so no first entry means no folder.
    if (find == INVALID_HANDLE_VALUE) return ListResult::CannotOpen;
    struct Closer {
        HANDLE h;
        ~Closer() { ::FindClose(h); }
    } closer{find};
    FolderEntry entry;
    do {
        const wchar_t* n = data.cFileName;
        if ((n[0] == L'.' && n[1] == 0) || (n[0] == L'.' && n[1] == L'.' && n[2] == 0)) continue;
        entry.name = name_of(n);
        entry.directory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // dwReserved0 holds the reparse tag only for a reparse point.
        entry.name_surrogate =
            (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && IsReparseTagNameSurrogate(data.dwReserved0);
        entry.last_write = file_time_of(data.ftLastWriteTime);
        visit(entry);
    } while (::FindNextFileW(find, &data));
    return ::GetLastError() == ERROR_NO_MORE_FILES ? ListResult::Listed : ListResult::Cut;
}

std::expected<SharedReadFile, std::string> SharedReadFile::open(const std::filesystem::path& path) {
    HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return std::unexpected(describe(("cannot open " + base::path_to_utf8(path)).c_str()));
    return SharedReadFile(reinterpret_cast<std::intptr_t>(h));
}

SharedReadFile::SharedReadFile(SharedReadFile&& other) noexcept : handle_(other.handle_) { other.handle_ = -1; }

SharedReadFile& SharedReadFile::operator=(SharedReadFile&& other) noexcept {
    if (this != &other) {
        if (handle_ != -1) ::CloseHandle(as_handle(handle_));
        handle_ = other.handle_;
        other.handle_ = -1;
    }
    return *this;
}

SharedReadFile::~SharedReadFile() {
    if (handle_ != -1) ::CloseHandle(as_handle(handle_));
}

std::expected<std::uint64_t, std::string> SharedReadFile::size() const {
    ::LARGE_INTEGER size{};
    if (!::GetFileSizeEx(as_handle(handle_), &size)) return std::unexpected(describe("cannot size"));
    return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<std::string, std::string> SharedReadFile::read_at(std::uint64_t offset, std::uint64_t count) const {
    ::LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(offset);
    if (!::SetFilePointerEx(as_handle(handle_), at, nullptr, FILE_BEGIN))
        return std::unexpected(describe("cannot seek"));
    std::string out;
    out.resize(static_cast<std::size_t>(count));
    std::size_t got = 0;
    while (got < out.size()) {
        const std::size_t left = out.size() - got;
        const ::DWORD want = left > 0x40000000u ? 0x40000000u : static_cast<::DWORD>(left);
        ::DWORD n = 0;
        if (!::ReadFile(as_handle(handle_), out.data() + got, want, &n, nullptr))
            return std::unexpected(describe("cannot read"));
        if (n == 0) break;
        got += n;
    }
    out.resize(got);
    return out;
}

std::optional<FileMetadata> file_metadata(const std::filesystem::path& path) {
    // Without FILE_FLAG_OPEN_REPARSE_POINT the handle is the link's target; backup semantics
    // lets a folder open too. Asking for no data access keeps a file in use openable.
    HANDLE h = ::CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return std::nullopt;
    ::BY_HANDLE_FILE_INFORMATION info{};
    const BOOL ok = ::GetFileInformationByHandle(h, &info);
    const DWORD type = ::GetFileType(h);
    ::CloseHandle(h);
    if (!ok) return std::nullopt;
    const bool directory = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return FileMetadata{directory, file_time_of(info.ftLastWriteTime), !directory && type == FILE_TYPE_DISK};
}

SYSTEMTIME GetLocalTime() {
    ::SYSTEMTIME t{};
    ::GetLocalTime(&t);
    SYSTEMTIME out;
    out.wYear = t.wYear;
    out.wMonth = t.wMonth;
    out.wDayOfWeek = t.wDayOfWeek;
    out.wDay = t.wDay;
    out.wHour = t.wHour;
    out.wMinute = t.wMinute;
    out.wSecond = t.wSecond;
    out.wMilliseconds = t.wMilliseconds;
    return out;
}

}  // namespace kelvane::platform
