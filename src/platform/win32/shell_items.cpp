// Shell items over the shell's COM objects: parent folders and names, context menus, drop
// targets, the file operation and the common file-open dialog.
#include "platform/shell_items.hpp"
#include "platform/win32/common.hpp"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>
#include <shobjidl.h>

#include <vector>

namespace kelvane::platform {

using namespace win32;

namespace {

// BHID_DataObject: the handler of a shell item array that gives its IDataObject.
const GUID kBhidDataObject = {0xB8C0BD9F, 0xED24, 0x455C, {0x83, 0xE6, 0xD5, 0x39, 0x0C, 0x4F, 0xE8, 0xC4}};

// Owns one COM reference. The constructor takes over the caller's reference without AddRef and the
// destructor gives it back. Copying is deleted because two owners of one reference would release
// it twice.
template <class I>
struct ComRef {
    I* p = nullptr;
    ComRef() = default;
    explicit ComRef(I* q) : p(q) {}
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ~ComRef() {
        if (p) p->Release();
    }
};

// Reads up to the terminating zero, and null gives an empty text. The cast works because wchar_t
// is 16 bits wide on Windows.
std::u16string from_wide(const wchar_t* w) {
    if (!w) return {};
    return std::u16string(reinterpret_cast<const char16_t*>(w));
}

// Copies unit by unit, so zeros inside the text survive. SHFileOperationW depends on that, as its
// list separates names with zeros.
std::wstring to_wide(std::u16string_view s) { return std::wstring(s.begin(), s.end()); }

// The list is relative to its parent folder, so it has a meaning only together with that folder.
PCUITEMID_CHILD child_of(const ChildIdList& c) { return static_cast<PCUITEMID_CHILD>(c.get()); }

}  // namespace

// The Impl types give the wrapper classes a COM pointer without naming the Windows interface in
// the wrapper. They are made with make_shared, so the reference is released when the last share
// goes.
struct IShellFolder::Impl : ComRef<::IShellFolder> {
    using ComRef::ComRef;
};
struct IContextMenu::Impl : ComRef<::IContextMenu> {
    using ComRef::ComRef;
};
struct IDataObject::Impl : ComRef<::IDataObject> {
    using ComRef::ComRef;
};
struct IDropTarget::Impl : ComRef<::IDropTarget> {
    using ComRef::ComRef;
};
struct IFileOpenDialog::Impl : ComRef<::IFileOpenDialog> {
    using ComRef::ComRef;
};

// Only an owned list is freed. A list from SHBindToParent points into the middle of another list's
// memory, and freeing it would corrupt the heap.
void ChildIdList::release() {
    if (pidl_ && owned_) ::CoTaskMemFree(pidl_);
    pidl_ = nullptr;
}

std::expected<BoundParent, HRESULT> SHBindToParent(const ItemIdList& absolute) {
    // An empty list is refused here, before the shell is asked to read it.
    if (!absolute.get()) return std::unexpected(E_INVALIDARG);
    ::IShellFolder* folder = nullptr;
    PCUITEMID_CHILD child = nullptr;
    const ::HRESULT hr = ::SHBindToParent(static_cast<PCIDLIST_ABSOLUTE>(absolute.get()), IID_IShellFolder,
                                          reinterpret_cast<void**>(&folder), &child);
    if (FAILED(hr) || !folder) {
        if (folder) folder->Release();
        // A success code without an object becomes E_FAIL, so the error branch does not carry a
        // code that reads as success. The functions below use the same rule.
        return std::unexpected(static_cast<HRESULT>(FAILED(hr) ? hr : E_FAIL));
    }
    // The folder has a reference of its own, but the child is a pointer into absolute's list and
    // not a copy. It is therefore marked as not owned and is valid only while that list lives.
    return BoundParent{IShellFolder(std::make_shared<IShellFolder::Impl>(folder)),
                       ChildIdList(const_cast<ITEMID_CHILD*>(child), false, {})};
}

std::expected<std::u16string, HRESULT> IShellFolder::GetDisplayNameOf(const ChildIdList& child, DWORD flags) const {
    // Either the shared Impl or the COM pointer in it may be missing; both cases are answered
    // before a call through the pointer.
    if (!p_ || !p_->p) return std::unexpected(E_INVALIDARG);
    ::STRRET sr{};
    ::HRESULT hr = p_->p->GetDisplayNameOf(child_of(child), static_cast<::SHGDNF>(flags), &sr);
    if (FAILED(hr)) return std::unexpected(static_cast<HRESULT>(hr));
    LPWSTR w = nullptr;
    // The STRRET may hold an allocated string, an inline text or an offset into the child's list,
    // which is why the child is passed again. This call turns each form into one allocated string
    // and frees the one the STRRET held.
    hr = ::StrRetToStrW(&sr, child_of(child), &w);
    if (FAILED(hr) || !w) return std::unexpected(static_cast<HRESULT>(FAILED(hr) ? hr : E_FAIL));
    std::u16string out = from_wide(w);
    ::CoTaskMemFree(w);
    return out;
}

// Renames the item and, if new_child is given, hands back its new id list. The name is usually
// part of the id, so the old child may no longer match the item afterwards.
HRESULT IShellFolder::SetNameOf(HWND owner, const ChildIdList& child, std::u16string_view name, DWORD flags,
                                ChildIdList* new_child) const {
    if (!p_ || !p_->p) return E_INVALIDARG;
    const std::wstring n = to_wide(name);
    PITEMID_CHILD out = nullptr;
    // The folder allocates a new list only when it is given a place to store it.
    const ::HRESULT hr = p_->p->SetNameOf(to_win(owner), child_of(child), n.c_str(), static_cast<::SHGDNF>(flags),
                                          new_child ? &out : nullptr);
    if (out) {
        // On success new_child takes ownership of the list. Otherwise nobody else will free it, so
        // it is freed here.
        if (SUCCEEDED(hr) && new_child)
            *new_child = ChildIdList(out, true, {});
        else
            ::CoTaskMemFree(out);
    }
    return static_cast<HRESULT>(hr);
}

std::expected<IContextMenu, HRESULT> IShellFolder::GetUIObjectOf_IContextMenu(HWND owner,
                                                                              const ChildIdList& child) const {
    if (!p_ || !p_->p) return std::unexpected(E_INVALIDARG);
    // The shell call takes an array of children of this one folder; here the array has a single
    // entry.
    PCUITEMID_CHILD items[1] = {child_of(child)};
    ::IContextMenu* menu = nullptr;
    const ::HRESULT hr =
        p_->p->GetUIObjectOf(to_win(owner), 1, items, IID_IContextMenu, nullptr, reinterpret_cast<void**>(&menu));
    if (FAILED(hr) || !menu) return std::unexpected(static_cast<HRESULT>(FAILED(hr) ? hr : E_FAIL));
    // The reference returned by the folder passes to the Impl, so no AddRef or Release is needed
    // here.
    return IContextMenu(std::make_shared<IContextMenu::Impl>(menu));
}

// Takes the same path as the context menu with another interface id. An item that accepts no drops
// gives an error and not an empty target.
std::expected<IDropTarget, HRESULT> IShellFolder::GetUIObjectOf_IDropTarget(HWND owner,
                                                                            const ChildIdList& child) const {
    if (!p_ || !p_->p) return std::unexpected(E_INVALIDARG);
    PCUITEMID_CHILD items[1] = {child_of(child)};
    ::IDropTarget* target = nullptr;
    const ::HRESULT hr =
        p_->p->GetUIObjectOf(to_win(owner), 1, items, IID_IDropTarget, nullptr, reinterpret_cast<void**>(&target));
    if (FAILED(hr) || !target) return std::unexpected(static_cast<HRESULT>(FAILED(hr) ? hr : E_FAIL));
    return IDropTarget(std::make_shared<IDropTarget::Impl>(target));
}

// ---- menus ----

HMENU CreatePopupMenu() { return HMENU{reinterpret_cast<std::uintptr_t>(::CreatePopupMenu())}; }

bool DestroyMenu(HMENU menu) { return ::DestroyMenu(reinterpret_cast<::HMENU>(menu.value)) != FALSE; }

// With TPM_RETURNCMD in flags the result is the chosen command id, or 0 if nothing was chosen;
// without it the result only tells success. While the menu is open its messages go to owner, which
// has to pass them to HandleMenuMsg2 or HandleMenuMsg for handlers that draw their own items.
UINT TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner) {
    return static_cast<UINT>(
        ::TrackPopupMenuEx(reinterpret_cast<::HMENU>(menu.value), flags, x, y, to_win(owner), nullptr));
}

// Lets the handler add its items with ids from first to last. Success carries a number in the low
// word, the highest offset used plus one, so test the result for failure and not for equality with
// S_OK. With first at 100, a chosen id of 103 is offset 3 in the calls below.
HRESULT IContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) const {
    if (!p_ || !p_->p) return E_INVALIDARG;
    return static_cast<HRESULT>(
        p_->p->QueryContextMenu(reinterpret_cast<::HMENU>(menu.value), index, first, last, flags));
}

HRESULT IContextMenu::GetCommandString(UINT_PTR offset, UINT type, std::span<char16_t> buffer) const {
    if (!p_ || !p_->p) return E_INVALIDARG;
    // The size is counted in 16-bit units, which fits the wide kinds of type. The cast to LPSTR
    // only satisfies the signature, which is shared by the ANSI and wide kinds.
    return static_cast<HRESULT>(p_->p->GetCommandString(offset, type, nullptr, reinterpret_cast<LPSTR>(buffer.data()),
                                                        static_cast<::UINT>(buffer.size())));
}

HRESULT IContextMenu::InvokeCommand(const CMINVOKECOMMANDINFOEX& info) const {
    if (!p_ || !p_->p) return E_INVALIDARG;
    ::CMINVOKECOMMANDINFOEX ci{};
    ci.cbSize = sizeof(ci);
    ci.fMask = info.fMask;
    ci.hwnd = to_win(info.hwnd);
    // The command goes as a number in place of a string pointer: the offset sits in the low word
    // and the upper bits are zero, which is how a handler tells the two apart. Both verb fields
    // get it, so ANSI and wide handlers see the same command.
    ci.lpVerb = MAKEINTRESOURCEA(info.verb_offset);
    ci.lpVerbW = MAKEINTRESOURCEW(info.verb_offset);
    ci.nShow = info.nShow;
    // Handlers look at the point only if fMask contains CMIC_MASK_PTINVOKE.
    ci.ptInvoke = ::POINT{info.ptInvoke.x, info.ptInvoke.y};
    // The extended structure begins with the fields of the short one, and cbSize tells the handler
    // which of them it has received.
    return static_cast<HRESULT>(p_->p->InvokeCommand(reinterpret_cast<::LPCMINVOKECOMMANDINFO>(&ci)));
}

// Passes a menu message to a handler that supports IContextMenu3. E_NOINTERFACE tells the caller
// that it does not, so HandleMenuMsg can be tried instead.
HRESULT IContextMenu::HandleMenuMsg2(UINT msg, WPARAM wp, LPARAM lp, LRESULT* result) const {
    if (!p_ || !p_->p) return E_NOINTERFACE;
    ::IContextMenu3* m3 = nullptr;
    if (FAILED(p_->p->QueryInterface(IID_IContextMenu3, reinterpret_cast<void**>(&m3))) || !m3) return E_NOINTERFACE;
    // QueryInterface added a reference of its own, which this releases on return.
    ComRef<::IContextMenu3> hold(m3);
    ::LRESULT r = 0;
    const ::HRESULT hr = m3->HandleMenuMsg2(msg, wp, lp, &r);
    // Written after a failed call too, with 0 unless the handler set something.
    if (result) *result = r;
    return static_cast<HRESULT>(hr);
}

// The older interface has no message result, so the caller must supply its own answer to the
// window message.
HRESULT IContextMenu::HandleMenuMsg(UINT msg, WPARAM wp, LPARAM lp) const {
    if (!p_ || !p_->p) return E_NOINTERFACE;
    ::IContextMenu2* m2 = nullptr;
    if (FAILED(p_->p->QueryInterface(IID_IContextMenu2, reinterpret_cast<void**>(&m2))) || !m2) return E_NOINTERFACE;
    ComRef<::IContextMenu2> hold(m2);
    return static_cast<HRESULT>(m2->HandleMenuMsg(msg, wp, lp));
}

// ---- drops ----

std::int16_t GetKeyState(int virtual_key) { return static_cast<std::int16_t>(::GetKeyState(virtual_key)); }

// Builds a shell item array from the lists and asks it for a data object covering the items. The
// lists are absolute, so the items may come from different folders.
std::expected<IDataObject, HRESULT> data_object_of(std::span<const ItemIdList> items) {
    if (items.empty()) return std::unexpected(E_INVALIDARG);
    std::vector<PCIDLIST_ABSOLUTE> lists;
    // These pointers are borrowed; items keeps the ownership and must stay alive during the call.
    for (const auto& i : items) lists.push_back(static_cast<PCIDLIST_ABSOLUTE>(i.get()));
    ::IShellItemArray* array = nullptr;
    ::HRESULT hr = ::SHCreateShellItemArrayFromIDLists(static_cast<::UINT>(lists.size()), lists.data(), &array);
    if (FAILED(hr) || !array) return std::unexpected(static_cast<HRESULT>(FAILED(hr) ? hr : E_FAIL));
    // The data object comes with its own reference, so the array can go when this function
    // returns.
    ComRef<::IShellItemArray> hold(array);
    ::IDataObject* data = nullptr;
    hr = array->BindToHandler(nullptr, kBhidDataObject, IID_IDataObject, reinterpret_cast<void**>(&data));
    if (FAILED(hr) || !data) return std::unexpected(static_cast<HRESULT>(FAILED(hr) ? hr : E_FAIL));
    return IDataObject(std::make_shared<IDataObject::Impl>(data));
}

// Starts a drag over the target; it must be ended by either DragLeave or Drop, not both. On entry
// effect holds the effects the source allows, on return the one the target picked.
HRESULT IDropTarget::DragEnter(const IDataObject& data, DWORD key_state, POINT pt, DWORD& effect) const {
    if (!p_ || !p_->p || !data) return E_INVALIDARG;
    ::DWORD e = effect;
    const ::HRESULT hr = p_->p->DragEnter(data.impl()->p, key_state, ::POINTL{pt.x, pt.y}, &e);
    // Copied back whatever the result, so check the returned code before relying on effect.
    effect = e;
    return static_cast<HRESULT>(hr);
}

// Ends a drag without a drop, so the target can let go of what it kept since DragEnter.
HRESULT IDropTarget::DragLeave() const {
    if (!p_ || !p_->p) return E_INVALIDARG;
    return static_cast<HRESULT>(p_->p->DragLeave());
}

// Ends the drag that DragEnter began. The effect on return tells the source what was done, for
// example whether a move took place.
HRESULT IDropTarget::Drop(const IDataObject& data, DWORD key_state, POINT pt, DWORD& effect) const {
    if (!p_ || !p_->p || !data) return E_INVALIDARG;
    ::DWORD e = effect;
    const ::HRESULT hr = p_->p->Drop(data.impl()->p, key_state, ::POINTL{pt.x, pt.y}, &e);
    effect = e;
    return static_cast<HRESULT>(hr);
}

// ---- the file operation ----

int SHFileOperationW(SHFILEOPSTRUCTW& op) {
    // One added zero is enough because c_str supplies another. For the four units C:\a the string
    // grows to five, and the terminator behind it is the second zero.
    std::wstring from = to_wide(op.pFrom);
    // The list must end with two zero units whatever the caller built.
    if (from.size() < 2 || from[from.size() - 1] != 0 || from[from.size() - 2] != 0) from.push_back(0);
    ::SHFILEOPSTRUCTW s{};
    s.hwnd = to_win(op.hwnd);
    s.wFunc = op.wFunc;
    s.pFrom = from.c_str();
    // No destination is passed, which suits an operation such as FO_DELETE.
    s.pTo = nullptr;
    s.fFlags = op.fFlags;
    s.fAnyOperationsAborted = FALSE;
    // Zero means success, but other values are not always Win32 error codes, so a system message
    // looked up for one may mislead.
    const int rc = ::SHFileOperationW(&s);
    // The user can cancel part of the work while rc is still 0, so callers need to look at both.
    op.fAnyOperationsAborted = s.fAnyOperationsAborted != FALSE;
    return rc;
}

// ---- the open dialog ----

std::expected<IFileOpenDialog, HRESULT> create_file_open_dialog() {
    ::IFileOpenDialog* d = nullptr;
    // The thread must have COM initialized before this call.
    const ::HRESULT hr = ::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                            reinterpret_cast<void**>(&d));
    if (FAILED(hr) || !d) return std::unexpected(static_cast<HRESULT>(FAILED(hr) ? hr : E_FAIL));
    return IFileOpenDialog(std::make_shared<IFileOpenDialog::Impl>(d));
}

// Converts the filters to wide text in two passes, first the strings and then the pointers to
// them.
HRESULT IFileOpenDialog::SetFileTypes(std::span<const COMDLG_FILTERSPEC> types) const {
    if (!p_ || !p_->p) return E_INVALIDARG;
    std::vector<std::wstring> texts;
    // Two texts per filter, so filter 1 uses entries 2 and 3. Pointers are taken only once the
    // vector is full, since growth would move the strings, and short ones keep their characters
    // inside the moved object.
    texts.reserve(types.size() * 2);
    std::vector<::COMDLG_FILTERSPEC> specs;
    for (const auto& t : types) {
        texts.push_back(wide(t.pszName));
        texts.push_back(wide(t.pszSpec));
    }
    for (std::size_t i = 0; i < types.size(); ++i) specs.push_back({texts[2 * i].c_str(), texts[2 * i + 1].c_str()});
    return static_cast<HRESULT>(p_->p->SetFileTypes(static_cast<::UINT>(specs.size()), specs.data()));
}

HRESULT IFileOpenDialog::SetTitle(std::string_view title) const {
    if (!p_ || !p_->p) return E_INVALIDARG;
    const std::wstring t = wide(title);
    return static_cast<HRESULT>(p_->p->SetTitle(t.c_str()));
}

// Blocks until the dialog closes. Cancelling comes back as a failure code,
// HRESULT_FROM_WIN32(ERROR_CANCELLED), so a failure here is not always an error to report.
HRESULT IFileOpenDialog::Show(HWND owner) const {
    if (!p_ || !p_->p) return E_INVALIDARG;
    return static_cast<HRESULT>(p_->p->Show(to_win(owner)));
}

// Has a result only after Show has succeeded.
std::expected<std::u16string, HRESULT> IFileOpenDialog::GetResultPath() const {
    if (!p_ || !p_->p) return std::unexpected(E_INVALIDARG);
    ::IShellItem* item = nullptr;
    ::HRESULT hr = p_->p->GetResult(&item);
    if (FAILED(hr) || !item) return std::unexpected(static_cast<HRESULT>(FAILED(hr) ? hr : E_FAIL));
    ComRef<::IShellItem> hold(item);
    LPWSTR w = nullptr;
    // An item without a file system path, such as a virtual folder, fails here and is reported as
    // an error.
    hr = item->GetDisplayName(SIGDN_FILESYSPATH, &w);
    if (FAILED(hr) || !w) return std::unexpected(static_cast<HRESULT>(FAILED(hr) ? hr : E_FAIL));
    std::u16string out = from_wide(w);
    ::CoTaskMemFree(w);
    return out;
}

}  // namespace kelvane::platform
