#pragma once
// The shell's folders and items that the desktop uses: known folders, change notifications
// on a folder, parsing an item's name into an ID list, opening it through the shell (its
// default verb), its Properties sheet, and the Recycle Bin.
//
// Stand-in (all under the stand-in root):
// - FOLDERID_Desktop is <root>/Users/user/Desktop and FOLDERID_PublicDesktop
//   <root>/Users/Public/Desktop; FOLDERID_RoamingAppData <root>/Users/user/AppData/Roaming
//   and FOLDERID_LocalAppData <root>/Users/user/AppData/Local; FOLDERID_Profile is
//   <root>/Users/user. All are created on lookup,
//   as Windows always has them.
// - Change notifications are inotify watches (file and folder names only). A handle is
//   signalled while events wait; FindNextChangeNotification takes them all.
// - SHParseDisplayName knows the empty name (the desktop), "::{645FF040-5081-101B-9F08-
//   00AA002F954E}" (the Recycle Bin) and absolute paths that exist.
// - ShellExecuteExW and SHObjectProperties are recorded (standin::recorded_calls(), names
//   "ShellExecuteExW": mask as 0x and hex, verb, file, parameters, directory, show command,
//   the ID list's parsing name; "SHObjectProperties": type, object, start page), nothing
//   opens. AllowSetForegroundWindow is recorded too (its pid in decimal).
// - The Recycle Bin is a freedesktop Trash at <root>/Trash (files/ and info/): its items are
//   the entries of files/, its size the bytes of their regular files (folders counted
//   through). SHEmptyRecycleBinW is recorded ("SHEmptyRecycleBinW": root, flags as 0x and
//   hex) and removes both folders' entries.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "platform/types.hpp"

namespace kelvane::platform {

enum class KNOWNFOLDERID {
    FOLDERID_Desktop,
    FOLDERID_PublicDesktop,
    FOLDERID_RoamingAppData,
    FOLDERID_LocalAppData,
    FOLDERID_Profile,
};
using enum KNOWNFOLDERID;

// SHGetKnownFolderPath(id, 0, no token): the folder's path, nothing on failure.
std::optional<std::string> SHGetKnownFolderPath(KNOWNFOLDERID id);

// ---- change notifications ----
struct ChangeTag;
using HCHANGE = Handle<ChangeTag>;  // null stands for INVALID_HANDLE_VALUE

inline constexpr DWORD FILE_NOTIFY_CHANGE_FILE_NAME = 0x00000001;
inline constexpr DWORD FILE_NOTIFY_CHANGE_DIR_NAME = 0x00000002;
inline constexpr DWORD WAIT_OBJECT_0 = 0;
inline constexpr DWORD WAIT_TIMEOUT = 258;
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFF;

// Null when the folder cannot be watched.
HCHANGE FindFirstChangeNotificationW(std::string_view path, bool watch_subtree, DWORD filter);
// Re-arms the handle after it was signalled.
bool FindNextChangeNotification(HCHANGE handle);
bool FindCloseChangeNotification(HCHANGE handle);
// Waits for any one of the handles (bWaitAll false): WAIT_OBJECT_0 + index of the first
// signalled one, WAIT_TIMEOUT, or WAIT_FAILED (also for an empty list).
DWORD WaitForMultipleObjects(std::span<const HCHANGE> handles, DWORD timeout_ms);

// ---- shell items ----
// An absolute ID list (PIDLIST_ABSOLUTE), freed with CoTaskMemFree when it goes.
class ItemIdList {
public:
    ItemIdList() = default;
    explicit ItemIdList(void* pidl, std::string name = {}) : pidl_(pidl), name_(std::move(name)) {}
    ItemIdList(ItemIdList&& o) noexcept : pidl_(std::exchange(o.pidl_, nullptr)), name_(std::move(o.name_)) {}
    ItemIdList& operator=(ItemIdList&& o) noexcept {
        if (this != &o) {
            release();
            pidl_ = std::exchange(o.pidl_, nullptr);
            name_ = std::move(o.name_);
        }
        return *this;
    }
    ItemIdList(const ItemIdList&) = delete;
    ItemIdList& operator=(const ItemIdList&) = delete;
    ~ItemIdList() { release(); }
    void* get() const { return pidl_; }
    const std::string& name() const { return name_; }  // the name it was parsed from

private:
    void release();
    void* pidl_ = nullptr;
    std::string name_;
};

// SHParseDisplayName(name, no bind context, out list, no attributes): the list, or the
// failing result code.
std::expected<ItemIdList, HRESULT> SHParseDisplayName(std::string_view name);

inline constexpr DWORD SEE_MASK_INVOKEIDLIST = 0x0000000C;

// The fields of SHELLEXECUTEINFOW that the program sets; empty texts are null pointers.
struct SHELLEXECUTEINFOW {
    DWORD fMask = 0;
    HWND hwnd;
    std::string lpVerb, lpFile, lpParameters, lpDirectory;
    int nShow = 1;
    const ItemIdList* lpIDList = nullptr;
};
bool ShellExecuteExW(const SHELLEXECUTEINFOW& info);

inline constexpr DWORD SHOP_PRINTERNAME = 0x1;
inline constexpr DWORD SHOP_FILEPATH = 0x2;
inline constexpr DWORD SHOP_VOLUMEGUID = 0x4;
// SHObjectProperties(owner, type, object, start page (nothing: the first)).
bool SHObjectProperties(HWND owner, DWORD type, std::string_view object, std::optional<std::string_view> page);

inline constexpr DWORD ASFW_ANY = 0xFFFFFFFF;
bool AllowSetForegroundWindow(DWORD process_id);

// ---- the Recycle Bin ----
struct SHQUERYRBINFO {
    std::int64_t i64Size = 0;
    std::int64_t i64NumItems = 0;
};
inline constexpr DWORD SHERB_NOCONFIRMATION = 0x1;
inline constexpr DWORD SHERB_NOPROGRESSUI = 0x2;
inline constexpr DWORD SHERB_NOSOUND = 0x4;

// No root: the bins of every drive. S_OK or the failing result code.
HRESULT SHQueryRecycleBinW(std::optional<std::string_view> root, SHQUERYRBINFO& info);
HRESULT SHEmptyRecycleBinW(HWND owner, std::optional<std::string_view> root, DWORD flags);

}  // namespace kelvane::platform
