#pragma once
// What the desktop asks of a shell item beyond opening it: its parent folder and names
// (GetDisplayNameOf, SetNameOf), its context menu (IContextMenu, IContextMenu2/3 and a popup
// menu tracked by TrackPopupMenuEx), its drop target (IDropTarget with a data object of
// shell items), the shell's file operation (SHFileOperationW), the common file-open dialog
// and GetKeyState.
//
// Win32: thin wrappers over the COM objects; use an object only on the thread that made
// it, which has entered a single-threaded apartment (com_initialize_sta).
//
// Stand-in, over the real Desktop files:
// - Names: a file's editable name is its file name, without the extension when explorer.json
//   has "hide_extensions": true (folders keep theirs); the Recycle Bin's is
//   explorer.json's "recycle_bin_name" (default "Корзина"). SetNameOf renames on disk within
//   the folder (a hidden extension is kept) and refuses what Windows refuses: an empty name,
//   one of \ / : * ? " < > |, "." and "..", a name already taken, NUL. The Recycle Bin's
//   rename writes "recycle_bin_name".
// - Menus: QueryContextMenu adds the verbs "open", "rename", "delete", "properties" (plus
//   "copyaspath" with CMF_EXTENDEDVERBS, plus those of standin::set_extra_menu_verbs) to
//   the popup menu; the Recycle Bin's are "open", "empty", "properties". TrackPopupMenuEx
//   sends WM_INITMENUPOPUP to the owner and runs the thread's message loop while the menu
//   shows on the virtual screen at (x, y), until a click on an entry, Escape or a click
//   elsewhere (standin::choose_menu_item, 0 for none). InvokeCommand and HandleMenuMsg2 are
//   recorded ("InvokeCommand": verb, item, x, y; "HandleMenuMsg2": message as 0x and hex);
//   "delete" moves the item to the Trash.
// - Drops: a folder copies the dropped items in (moves them with MK_SHIFT), refusing a
//   name that is taken; the Recycle Bin moves them to the Trash; an executable file (mode
//   bit, or .exe/.bat/.cmd/.sh) is started with each path as one argument; anything else
//   has no drop target. DragEnter and Drop are recorded (key state and effect as 0x and
//   hex, x, y).
// - SHFileOperationW (FO_DELETE) is recorded ("SHFileOperationW": function, flags as 0x and
//   hex, then each path); unless FOF_NOCONFIRMATION, it asks the scripted confirmation
//   (standin::script_confirmations, yes when none is queued). Yes: FOF_ALLOWUNDO moves
//   each item to the Trash, otherwise it is removed; a missing item ends the operation
//   with an error.
// - The open dialog shows on the virtual screen and waits for an answer there
//   (standin::answer_open_dialog), or takes a scripted one at once
//   (standin::script_open_dialog). Show is recorded ("IFileOpenDialog": title, then each
//   filter as name|spec).
// - GetKeyState reports the keys that standin::set_key_state holds down.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/mouse_hook.hpp"
#include "platform/shell_folders.hpp"
#include "platform/shell_item_image.hpp"
#include "platform/types.hpp"

namespace kelvane::platform {

inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
inline constexpr HRESULT HRESULT_CANCELLED = static_cast<HRESULT>(0x800704C7u);  // ERROR_CANCELLED

// ---- names ----
inline constexpr DWORD SHGDN_NORMAL = 0x0;
inline constexpr DWORD SHGDN_INFOLDER = 0x1;
inline constexpr DWORD SHGDN_FOREDITING = 0x1000;
inline constexpr DWORD SHGDN_FORPARSING = 0x8000;

// A child item id list (PCUITEMID_CHILD). One from SHBindToParent points into its absolute
// list and lives only as long as that; one from SetNameOf owns its memory.
class ChildIdList {
public:
    ChildIdList() = default;
    ChildIdList(void* pidl, bool owned, std::string name) : pidl_(pidl), owned_(owned), name_(std::move(name)) {}
    ChildIdList(ChildIdList&& o) noexcept
        : pidl_(std::exchange(o.pidl_, nullptr)), owned_(o.owned_), name_(std::move(o.name_)) {}
    ChildIdList& operator=(ChildIdList&& o) noexcept {
        if (this != &o) {
            release();
            pidl_ = std::exchange(o.pidl_, nullptr);
            owned_ = o.owned_;
            name_ = std::move(o.name_);
        }
        return *this;
    }
    ~ChildIdList() { release(); }
    void* get() const { return pidl_; }
    const std::string& name() const { return name_; }  // the stand-in's child: its name in the folder
    explicit operator bool() const { return pidl_ != nullptr; }

private:
    void release();
    void* pidl_ = nullptr;
    bool owned_ = false;
    std::string name_;
};

class IContextMenu;
class IDropTarget;

// An IShellFolder reference (counted; copies share it).
class IShellFolder {
public:
    struct Impl;
    IShellFolder() = default;
    explicit IShellFolder(std::shared_ptr<Impl> p) : p_(std::move(p)) {}
    explicit operator bool() const { return p_ != nullptr; }
    // GetDisplayNameOf and StrRetToStrW: the name as UTF-16 exactly as the shell gave it.
    std::expected<std::u16string, HRESULT> GetDisplayNameOf(const ChildIdList& child, DWORD flags) const;
    // SetNameOf(owner, child, name, flags, out new child): the new child when one came back.
    HRESULT SetNameOf(HWND owner, const ChildIdList& child, std::u16string_view name, DWORD flags,
                      ChildIdList* new_child) const;
    // GetUIObjectOf(owner, 1, [child], IID_IContextMenu or IID_IDropTarget, ...).
    std::expected<IContextMenu, HRESULT> GetUIObjectOf_IContextMenu(HWND owner, const ChildIdList& child) const;
    std::expected<IDropTarget, HRESULT> GetUIObjectOf_IDropTarget(HWND owner, const ChildIdList& child) const;
    Impl* impl() const { return p_.get(); }

private:
    std::shared_ptr<Impl> p_;
};

// SHBindToParent(absolute, IID_IShellFolder, out folder, out child).
struct BoundParent {
    IShellFolder folder;
    ChildIdList child;  // points into the absolute list passed in
};
std::expected<BoundParent, HRESULT> SHBindToParent(const ItemIdList& absolute);

// ---- menus ----
struct MenuTag;
using HMENU = Handle<MenuTag>;

inline constexpr UINT CMF_NORMAL = 0x0;
inline constexpr UINT CMF_CANRENAME = 0x10;
inline constexpr UINT CMF_EXTENDEDVERBS = 0x100;
inline constexpr UINT TPM_RIGHTBUTTON = 0x2;
inline constexpr UINT TPM_RETURNCMD = 0x100;
inline constexpr UINT GCS_VERBW = 0x4;
inline constexpr DWORD CMIC_MASK_UNICODE = 0x4000;
inline constexpr DWORD CMIC_MASK_PTINVOKE = 0x20000000;
inline constexpr UINT WM_DRAWITEM = 0x002B;
inline constexpr UINT WM_MEASUREITEM = 0x002C;
inline constexpr UINT WM_INITMENUPOPUP = 0x0117;
inline constexpr UINT WM_MENUCHAR = 0x0120;

HMENU CreatePopupMenu();
bool DestroyMenu(HMENU menu);
// The chosen command id with TPM_RETURNCMD, 0 when the menu was dismissed.
UINT TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner);

// The fields of CMINVOKECOMMANDINFOEX that the program sets; cbSize is set by the backend.
struct CMINVOKECOMMANDINFOEX {
    DWORD fMask = 0;
    HWND hwnd;
    UINT_PTR verb_offset = 0;  // lpVerb and lpVerbW, both MAKEINTRESOURCE(offset)
    int nShow = SW_SHOWNORMAL;
    POINT ptInvoke;
};

class IContextMenu {
public:
    struct Impl;
    IContextMenu() = default;
    explicit IContextMenu(std::shared_ptr<Impl> p) : p_(std::move(p)) {}
    explicit operator bool() const { return p_ != nullptr; }
    HRESULT QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) const;
    // GetCommandString(offset, type, reserved null, buffer, size of buffer).
    HRESULT GetCommandString(UINT_PTR offset, UINT type, std::span<char16_t> buffer) const;
    HRESULT InvokeCommand(const CMINVOKECOMMANDINFOEX& info) const;
    // IContextMenu3::HandleMenuMsg2 and IContextMenu2::HandleMenuMsg; E_NOINTERFACE when the
    // menu has no such interface.
    HRESULT HandleMenuMsg2(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) const;
    HRESULT HandleMenuMsg(UINT msg, WPARAM wp, LPARAM lp) const;
    Impl* impl() const { return p_.get(); }

private:
    std::shared_ptr<Impl> p_;
};

// ---- drops ----
inline constexpr DWORD MK_LBUTTON = 0x1;
inline constexpr DWORD MK_SHIFT = 0x4;
inline constexpr DWORD MK_CONTROL = 0x8;
inline constexpr DWORD MK_ALT = 0x20;
inline constexpr DWORD DROPEFFECT_NONE = 0;
inline constexpr DWORD DROPEFFECT_COPY = 1;
inline constexpr DWORD DROPEFFECT_MOVE = 2;
inline constexpr DWORD DROPEFFECT_LINK = 4;

// VK_SHIFT, VK_CONTROL and VK_MENU come with GetAsyncKeyState (mouse_hook.hpp).
// Negative (high bit set) while the key is down.
std::int16_t GetKeyState(int virtual_key);

class IDataObject {
public:
    struct Impl;
    IDataObject() = default;
    explicit IDataObject(std::shared_ptr<Impl> p) : p_(std::move(p)) {}
    explicit operator bool() const { return p_ != nullptr; }
    Impl* impl() const { return p_.get(); }

private:
    std::shared_ptr<Impl> p_;
};
// SHCreateShellItemArrayFromIDLists, then the array's BindToHandler(BHID_DataObject,
// IID_IDataObject).
std::expected<IDataObject, HRESULT> data_object_of(std::span<const ItemIdList> items);

class IDropTarget {
public:
    struct Impl;
    IDropTarget() = default;
    explicit IDropTarget(std::shared_ptr<Impl> p) : p_(std::move(p)) {}
    explicit operator bool() const { return p_ != nullptr; }
    HRESULT DragEnter(const IDataObject& data, DWORD key_state, POINT pt, DWORD& effect) const;
    HRESULT DragLeave() const;
    HRESULT Drop(const IDataObject& data, DWORD key_state, POINT pt, DWORD& effect) const;
    Impl* impl() const { return p_.get(); }

private:
    std::shared_ptr<Impl> p_;
};

// ---- the shell's file operation ----
inline constexpr UINT FO_MOVE = 1;
inline constexpr UINT FO_COPY = 2;
inline constexpr UINT FO_DELETE = 3;
inline constexpr UINT FO_RENAME = 4;
inline constexpr WORD FOF_SILENT = 0x4;
inline constexpr WORD FOF_NOCONFIRMATION = 0x10;
inline constexpr WORD FOF_ALLOWUNDO = 0x40;
inline constexpr WORD FOF_NOERRORUI = 0x400;
inline constexpr WORD FOF_WANTNUKEWARNING = 0x4000;

struct SHFILEOPSTRUCTW {
    HWND hwnd;
    UINT wFunc = 0;
    std::u16string pFrom;  // each path followed by one zero unit, one more zero after the last
    WORD fFlags = 0;
    bool fAnyOperationsAborted = false;  // written by the call
};
// 0 on success, else the shell's error code.
int SHFileOperationW(SHFILEOPSTRUCTW& op);

// ---- the common file-open dialog ----
struct COMDLG_FILTERSPEC {
    std::string pszName;
    std::string pszSpec;
};
class IFileOpenDialog {
public:
    struct Impl;
    IFileOpenDialog() = default;
    explicit IFileOpenDialog(std::shared_ptr<Impl> p) : p_(std::move(p)) {}
    explicit operator bool() const { return p_ != nullptr; }
    HRESULT SetFileTypes(std::span<const COMDLG_FILTERSPEC> types) const;
    HRESULT SetTitle(std::string_view title) const;
    // Modal; HRESULT_CANCELLED when the user cancels.
    HRESULT Show(HWND owner) const;
    // GetResult, then the item's GetDisplayName(SIGDN_FILESYSPATH), as UTF-16.
    std::expected<std::u16string, HRESULT> GetResultPath() const;

private:
    std::shared_ptr<Impl> p_;
};
// CoCreateInstance(CLSID_FileOpenDialog, in-process, IID_IFileOpenDialog).
std::expected<IFileOpenDialog, HRESULT> create_file_open_dialog();

}  // namespace kelvane::platform
