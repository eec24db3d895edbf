// Known folders, change notifications, shell items and the Recycle Bin over shell32.
#include "platform/shell_folders.hpp"
#include "platform/win32/common.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>

#include <vector>

namespace kelvane::platform {

using namespace win32;

namespace {
// A text with an unpaired surrogate is not a name the program can use.
bool well_formed(std::u16string_view w) {
    // A high surrogate must be followed at once by a low one, and the two are stepped over
    // together. D83D DE00 passes, while D83D at the end or DE00 on its own fails.
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char16_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
    }
    return true;
}
}  // namespace

std::optional<std::string> SHGetKnownFolderPath(KNOWNFOLDERID id) {
    // An id not named here falls through to the local application data folder.
    const ::KNOWNFOLDERID& fid = id == FOLDERID_Desktop          ? ::FOLDERID_Desktop
                                 : id == FOLDERID_PublicDesktop  ? ::FOLDERID_PublicDesktop
                                 : id == FOLDERID_RoamingAppData ? ::FOLDERID_RoamingAppData
                                 : id == FOLDERID_Profile        ? ::FOLDERID_Profile
                                                                 : ::FOLDERID_LocalAppData;
    // The shell allocates the text and the caller frees it, also after a failure. CoTaskMemFree
    // accepts null, so the one call below serves each outcome.
    PWSTR path = nullptr;
    const HRESULT hr = ::SHGetKnownFolderPath(fid, 0, nullptr, &path);
    std::optional<std::string> out;
    if (SUCCEEDED(hr) && path) {
        std::u16string_view w(reinterpret_cast<const char16_t*>(path));
        if (well_formed(w)) out = detail::utf16_to_utf8(w);
    }
    ::CoTaskMemFree(path);
    return out;
}

HCHANGE FindFirstChangeNotificationW(std::string_view path, bool watch_subtree, DWORD filter) {
    const HANDLE h = ::FindFirstChangeNotificationW(wide(path).c_str(), watch_subtree ? TRUE : FALSE, filter);
    // Both failure values become a default HCHANGE, so callers have one value to test.
    if (h == INVALID_HANDLE_VALUE || h == nullptr) return HCHANGE{};
    return HCHANGE{reinterpret_cast<std::uintptr_t>(h)};
}

// Arms the handle again after a wait has reported it; without this call later changes are not
// signalled through it.
bool FindNextChangeNotification(HCHANGE handle) {
    return ::FindNextChangeNotification(reinterpret_cast<HANDLE>(handle.value)) != FALSE;
}

// A change handle is closed with this call and not with CloseHandle.
bool FindCloseChangeNotification(HCHANGE handle) {
    return ::FindCloseChangeNotification(reinterpret_cast<HANDLE>(handle.value)) != FALSE;
}

DWORD WaitForMultipleObjects(std::span<const HCHANGE> handles, DWORD timeout_ms) {
    // Windows accepts 1 to MAXIMUM_WAIT_OBJECTS (64) handles. A count outside that is answered
    // here without a system call, so the last error is not set by it.
    if (handles.empty() || handles.size() > MAXIMUM_WAIT_OBJECTS) return WAIT_FAILED;
    std::vector<HANDLE> raw;
    for (HCHANGE h : handles) raw.push_back(reinterpret_cast<HANDLE>(h.value));
    // The wait ends with one signalled handle, and the result is WAIT_OBJECT_0 plus its index in
    // handles. If handles 1 and 3 are both signalled, the answer is index 1.
    return ::WaitForMultipleObjects(static_cast<::DWORD>(raw.size()), raw.data(), FALSE, timeout_ms);
}

// Clearing the pointer makes a second release do nothing.
void ItemIdList::release() {
    if (pidl_) ::CoTaskMemFree(pidl_);
    pidl_ = nullptr;
}

std::expected<ItemIdList, HRESULT> SHParseDisplayName(std::string_view name) {
    PIDLIST_ABSOLUTE pidl = nullptr;
    const HRESULT hr = ::SHParseDisplayName(wide(name).c_str(), nullptr, &pidl, 0, nullptr);
    if (FAILED(hr)) return std::unexpected(static_cast<HRESULT>(hr));
    // Success without a list is turned into an error, so a returned ItemIdList holds a real list.
    if (!pidl) return std::unexpected(static_cast<HRESULT>(E_FAIL));
    // The list passes to the ItemIdList here, whose release frees it.
    return ItemIdList(pidl, std::string(name));
}

bool ShellExecuteExW(const SHELLEXECUTEINFOW& info) {
    // The structure below stores only pointers into these strings, so they must live until the
    // call returns.
    const std::wstring verb = wide(info.lpVerb), file = wide(info.lpFile), params = wide(info.lpParameters),
                       dir = wide(info.lpDirectory);
    ::SHELLEXECUTEINFOW sei{};
    sei.cbSize = sizeof(sei);
    sei.fMask = info.fMask;
    sei.hwnd = to_win(info.hwnd);
    sei.lpVerb = verb.empty() ? nullptr : verb.c_str();
    sei.lpFile = file.empty() ? nullptr : file.c_str();
    // Empty parameters are passed as null here, while the overload that returns a process passes
    // an empty string.
    sei.lpParameters = params.empty() ? nullptr : params.c_str();
    sei.lpDirectory = dir.empty() ? nullptr : dir.c_str();
    sei.nShow = info.nShow;
    sei.lpIDList = info.lpIDList ? info.lpIDList->get() : nullptr;
    return ::ShellExecuteExW(&sei) != FALSE;
}

bool SHObjectProperties(HWND owner, DWORD type, std::string_view object, std::optional<std::string_view> page) {
    const std::wstring obj = wide(object);
    // A page without a value becomes null and lets the shell choose; a page that is present but
    // empty is still passed as a string.
    const std::wstring pg = page ? wide(*page) : std::wstring();
    return ::SHObjectProperties(to_win(owner), type, obj.c_str(), page ? pg.c_str() : nullptr) != FALSE;
}

bool AllowSetForegroundWindow(DWORD process_id) { return ::AllowSetForegroundWindow(process_id) != FALSE; }

HRESULT SHQueryRecycleBinW(std::optional<std::string_view> root, SHQUERYRBINFO& info) {
    // No root becomes null, which asks for the totals of the bins on all drives.
    const std::wstring r = root ? wide(*root) : std::wstring();
    ::SHQUERYRBINFO q{};
    q.cbSize = sizeof(q);
    const HRESULT hr = ::SHQueryRecycleBinW(root ? r.c_str() : nullptr, &q);
    // On failure the caller's info keeps its earlier values.
    if (SUCCEEDED(hr)) {
        info.i64Size = q.i64Size;
        info.i64NumItems = q.i64NumItems;
    }
    return static_cast<HRESULT>(hr);
}

HRESULT SHEmptyRecycleBinW(HWND owner, std::optional<std::string_view> root, DWORD flags) {
    // As in the query, no root means the bins on all drives, so leaving it out widens the
    // deletion.
    const std::wstring r = root ? wide(*root) : std::wstring();
    return static_cast<HRESULT>(::SHEmptyRecycleBinW(to_win(owner), root ? r.c_str() : nullptr, flags));
}

}  // namespace kelvane::platform
