// Shell items of the stand-in over the real Desktop files: names, context menus shown on the
// virtual screen, drop targets, the file operation and the open dialog.
#include <stdio.h>  // renameat2
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/files.hpp"
#include "base/windows_path.hpp"
#include "platform/detail/utf.hpp"
#include "platform/messages.hpp"
#include "platform/mouse_hook.hpp"
#include "platform/process.hpp"
#include "platform/shell_items.hpp"
#include "platform/stand-in/model.hpp"
#include "platform/system.hpp"

namespace kelvane::platform {

namespace fs = std::filesystem;
using nlohmann::json;
using standin::detail::Tx;

namespace {

constexpr std::string_view kBin = kRecycleBinParsingName;
constexpr HRESULT kNotFound = static_cast<HRESULT>(0x80070002u);
constexpr HRESULT kAlreadyExists = static_cast<HRESULT>(0x800700B7u);
constexpr HRESULT kBadName = static_cast<HRESULT>(0x8007007Bu);  // ERROR_INVALID_NAME
constexpr HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
constexpr int kDeniedCode = 5;  // ERROR_ACCESS_DENIED

std::string hex(unsigned long v) {
    char buf[24];
    std::snprintf(buf, sizeof buf, "0x%lX", v);
    return buf;
}

void record(std::string name, std::vector<std::string> args) {
    Tx tx;
    standin::detail::record_call_locked(tx, std::move(name), std::move(args), true);
}

json explorer_state() {
    Tx tx;
    auto text = base::read_file(standin::detail::file_path(tx.md, "explorer.json"));
    if (!text) return json::object();
    json j = json::parse(*text, nullptr, false);
    return j.is_object() ? j : json::object();
}

bool hide_extensions() {
    const json j = explorer_state();
    return j.value("hide_extensions", false) == true;
}

std::string bin_name() {
    const json j = explorer_state();
    auto it = j.find("recycle_bin_name");
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string("Корзина");
}

bool present(const fs::path& p) {
    std::error_code ec;
    return fs::exists(fs::symlink_status(p, ec));
}

bool is_dir(const fs::path& p) {
    std::error_code ec;
    return fs::is_directory(p, ec);
}

bool is_executable(const fs::path& p) {
    std::error_code ec;
    if (!fs::is_regular_file(p, ec)) return false;
    std::string ext = p.extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    if (ext == ".exe" || ext == ".bat" || ext == ".cmd" || ext == ".sh") return true;
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXUSR);
}

bool taken(const fs::path& dir, const std::string& name, const std::string& except) {
    // The shell's names do not differ by case alone.
    auto lower = [](std::string s) {
        std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
        return s;
    };
    const std::string want = lower(name);
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string n = it->path().filename().string();
        if (n != except && lower(n) == want) return true;
    }
    return false;
}

}  // namespace

struct IShellFolder::Impl {
    std::string dir;  // the folder on disk
};

struct IContextMenu::Impl {
    std::string dir, child;
    bool bin = false;
    std::vector<std::string> verbs;  // by offset
};

struct IDataObject::Impl {
    std::vector<std::string> paths;
};

struct IDropTarget::Impl {
    enum class Kind { Folder, Bin, Program } kind;
    std::string path;
};

struct IFileOpenDialog::Impl {
    std::string title;
    std::vector<std::pair<std::string, std::string>> filters;
    std::optional<std::string> result;
};

void ChildIdList::release() { pidl_ = nullptr; }

std::expected<BoundParent, HRESULT> SHBindToParent(const ItemIdList& absolute) {
    const std::string& n = absolute.name();
    if (!absolute.get()) return std::unexpected(E_INVALIDARG);
    if (n == kBin) {
        auto f = std::make_shared<IShellFolder::Impl>(IShellFolder::Impl{standin::user_desktop_dir()});
        return BoundParent{IShellFolder(f), ChildIdList(reinterpret_cast<void*>(1), false, n)};
    }
    const fs::path p(n);
    if (!p.has_filename() || p.parent_path() == p) return std::unexpected(E_INVALIDARG);
    // The stand-in's shell reaches no file outside its root, whatever it is handed.
    if (!standin::detail::inside_root(n)) return std::unexpected(kAccessDenied);
    auto f = std::make_shared<IShellFolder::Impl>(IShellFolder::Impl{p.parent_path().string()});
    return BoundParent{IShellFolder(f), ChildIdList(reinterpret_cast<void*>(1), false, p.filename().string())};
}

std::expected<std::u16string, HRESULT> IShellFolder::GetDisplayNameOf(const ChildIdList& child, DWORD flags) const {
    if (!p_ || !child) return std::unexpected(E_INVALIDARG);
    const std::string& c = child.name();
    if (c == kBin) return detail::utf8_to_utf16((flags & SHGDN_FORPARSING) ? c : bin_name());
    const fs::path p = fs::path(p_->dir) / c;
    if (!present(p)) return std::unexpected(kNotFound);
    std::string name = c;
    if (!(flags & SHGDN_FORPARSING) && hide_extensions() && !is_dir(p) && fs::path(c).has_stem() &&
        !fs::path(c).extension().empty())
        name = fs::path(c).stem().string();
    if (!(flags & SHGDN_INFOLDER) && (flags & SHGDN_FORPARSING)) name = p.string();
    return detail::utf8_to_utf16(name);
}

HRESULT IShellFolder::SetNameOf(HWND, const ChildIdList& child, std::u16string_view name, DWORD,
                                ChildIdList* new_child) const {
    if (!p_ || !child) return E_INVALIDARG;
    const std::string typed = detail::utf16_to_utf8(name);
    const std::string& c = child.name();
    if (!base::is_windows_file_name(typed)) return kBadName;
    if (c == kBin) {
        Tx tx;
        standin::detail::FileLock lock(tx.md, "explorer");
        const std::string file = standin::detail::file_path(tx.md, "explorer.json");
        json j = json::object();
        if (auto text = base::read_file(file)) {
            j = json::parse(*text, nullptr, false);
            if (!j.is_object()) j = json::object();
        }
        j["recycle_bin_name"] = typed;
        if (!standin::detail::write_file_atomic(file, j.dump(2) + "\n")) return E_FAIL;
        tx.touch();
        if (new_child) *new_child = ChildIdList(reinterpret_cast<void*>(1), true, c);
        return S_OK;
    }
    const fs::path dir(p_->dir);
    const fs::path from = dir / c;
    if (!present(from)) return kNotFound;
    std::string final_name = typed;
    const fs::path old(c);
    if (hide_extensions() && !is_dir(from) && !old.extension().empty() && old.has_stem())
        final_name += old.extension().string();
    if (final_name != c) {
        if (taken(dir, final_name, c)) return kAlreadyExists;
        const fs::path to = dir / final_name;
        if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) != 0)
            return errno == EEXIST ? kAlreadyExists : E_FAIL;
    }
    if (new_child) *new_child = ChildIdList(reinterpret_cast<void*>(1), true, final_name);
    return S_OK;
}

std::expected<IContextMenu, HRESULT> IShellFolder::GetUIObjectOf_IContextMenu(HWND, const ChildIdList& child) const {
    if (!p_ || !child) return std::unexpected(E_INVALIDARG);
    const bool bin = child.name() == kBin;
    if (!bin && !present(fs::path(p_->dir) / child.name())) return std::unexpected(kNotFound);
    return IContextMenu(std::make_shared<IContextMenu::Impl>(IContextMenu::Impl{p_->dir, child.name(), bin, {}}));
}

std::expected<IDropTarget, HRESULT> IShellFolder::GetUIObjectOf_IDropTarget(HWND, const ChildIdList& child) const {
    if (!p_ || !child) return std::unexpected(E_INVALIDARG);
    using Kind = IDropTarget::Impl::Kind;
    if (child.name() == kBin) return IDropTarget(std::make_shared<IDropTarget::Impl>(IDropTarget::Impl{Kind::Bin, ""}));
    const fs::path p = fs::path(p_->dir) / child.name();
    if (!present(p)) return std::unexpected(kNotFound);
    if (is_dir(p)) return IDropTarget(std::make_shared<IDropTarget::Impl>(IDropTarget::Impl{Kind::Folder, p.string()}));
    if (is_executable(p))
        return IDropTarget(std::make_shared<IDropTarget::Impl>(IDropTarget::Impl{Kind::Program, p.string()}));
    return std::unexpected(E_NOINTERFACE);  // a document takes no drops
}

// ---- menus ----

HMENU CreatePopupMenu() {
    Tx tx;
    const std::uintptr_t h = tx.md.next_menu++;
    tx.md.menus[h];
    return HMENU{h};
}

bool DestroyMenu(HMENU menu) {
    Tx tx;
    return tx.md.menus.erase(menu.value) > 0;
}

UINT TrackPopupMenuEx(HMENU menu, UINT flags, int x, int y, HWND owner) {
    const DWORD tid = GetCurrentThreadId();
    {
        Tx tx;
        if (!tx.md.menus.contains(menu.value) || tx.md.tracked_menu) return 0;
        tx.md.tracked_menu = standin::detail::TrackedMenu{menu.value, tid, POINT{x, y}, std::nullopt};
        tx.touch();
    }
    SendMessageW(owner, WM_INITMENUPOPUP, menu.value, 0);
    std::optional<UINT> answer;
    for (;;) {
        while (dispatch_one_message()) {}
        {
            Tx tx;
            if (!tx.md.tracked_menu || tx.md.tracked_menu->answer) {
                answer = tx.md.tracked_menu ? tx.md.tracked_menu->answer : std::optional<UINT>(0);
                tx.md.tracked_menu.reset();
                tx.touch();
                break;
            }
        }
        wait_for_messages(-1);
    }
    return (flags & TPM_RETURNCMD) ? answer.value_or(0) : (answer.value_or(0) != 0);
}

HRESULT IContextMenu::QueryContextMenu(HMENU menu, UINT index, UINT first, UINT last, UINT flags) const {
    (void)index;
    if (!p_) return E_INVALIDARG;
    std::vector<std::pair<std::string, std::string>> verbs;
    if (p_->bin) {
        verbs = {{"open", "Открыть"}, {"empty", "Очистить корзину"}, {"properties", "Свойства"}};
    } else {
        verbs = {{"open", "Открыть"}};
        if (flags & CMF_EXTENDEDVERBS) verbs.emplace_back("copyaspath", "Копировать как путь");
        if (flags & CMF_CANRENAME) verbs.emplace_back("rename", "Переименовать");
        verbs.emplace_back("delete", "Удалить");
        verbs.emplace_back("properties", "Свойства");
    }
    Tx tx;
    for (const auto& v : tx.md.extra_verbs) verbs.emplace_back(v.verb, v.text);
    auto it = tx.md.menus.find(menu.value);
    if (it == tx.md.menus.end()) return E_INVALIDARG;
    p_->verbs.clear();
    for (const auto& [verb, text] : verbs) {
        const UINT id = first + static_cast<UINT>(p_->verbs.size());
        if (id > last) break;
        it->second.push_back(standin::detail::MenuEntry{id, verb, text});
        p_->verbs.push_back(verb);
    }
    return static_cast<HRESULT>(p_->verbs.size());
}

HRESULT IContextMenu::GetCommandString(UINT_PTR offset, UINT type, std::span<char16_t> buffer) const {
    if (!p_ || type != GCS_VERBW || offset >= p_->verbs.size() || buffer.empty()) return E_INVALIDARG;
    const std::u16string w = detail::utf8_to_utf16(p_->verbs[offset]);
    const std::size_t n = std::min(w.size(), buffer.size() - 1);
    std::copy_n(w.begin(), n, buffer.begin());
    buffer[n] = 0;
    return S_OK;
}

HRESULT IContextMenu::InvokeCommand(const CMINVOKECOMMANDINFOEX& info) const {
    if (!p_ || info.verb_offset >= p_->verbs.size()) return E_INVALIDARG;
    const std::string& verb = p_->verbs[info.verb_offset];
    const std::string item = p_->bin ? p_->child : (fs::path(p_->dir) / p_->child).string();
    record("InvokeCommand", {verb, item, std::to_string(info.ptInvoke.x), std::to_string(info.ptInvoke.y)});
    if (verb == "delete" && !p_->bin) return standin::move_to_trash(item) ? S_OK : E_FAIL;
    return S_OK;
}

HRESULT IContextMenu::HandleMenuMsg2(UINT msg, WPARAM, LPARAM, LRESULT* result) const {
    if (!p_) return E_NOINTERFACE;
    record("HandleMenuMsg2", {hex(msg)});
    if (result) *result = 0;
    return S_OK;
}

HRESULT IContextMenu::HandleMenuMsg(UINT msg, WPARAM, LPARAM) const {
    if (!p_) return E_NOINTERFACE;
    record("HandleMenuMsg", {hex(msg)});
    return S_OK;
}

// ---- drops ----

std::int16_t GetKeyState(int virtual_key) {
    // The keys the virtual screen holds down (GetAsyncKeyState's state) count too.
    if (GetAsyncKeyState(virtual_key) < 0) return static_cast<std::int16_t>(0x8000u);
    Tx tx;
    auto it = tx.md.keys_down.find(virtual_key);
    return it != tx.md.keys_down.end() && it->second ? static_cast<std::int16_t>(0x8000u) : std::int16_t{0};
}

std::expected<IDataObject, HRESULT> data_object_of(std::span<const ItemIdList> items) {
    if (items.empty()) return std::unexpected(E_INVALIDARG);
    auto d = std::make_shared<IDataObject::Impl>();
    for (const auto& i : items) d->paths.push_back(i.name());
    return IDataObject(d);
}

namespace {
DWORD effect_for(const IDropTarget::Impl& t, DWORD keys, DWORD offered) {
    using Kind = IDropTarget::Impl::Kind;
    DWORD want = DROPEFFECT_COPY;
    if (t.kind == Kind::Bin || (t.kind == Kind::Folder && (keys & MK_SHIFT))) want = DROPEFFECT_MOVE;
    return offered & want;
}

bool copy_into(const fs::path& src, const fs::path& dir, bool move) {
    const fs::path to = dir / src.filename();
    // A folder on the Desktop may be a link that leads out of the root; a dropped file from
    // outside may be copied in, never moved away.
    if (!standin::detail::inside_root(to.string()) || (move && !standin::detail::inside_root(src.string())))
        return false;
    if (present(to) || !present(src)) return false;
    std::error_code ec;
    // A folder cannot go inside itself.
    const auto rel = fs::relative(dir, src, ec);
    if (!ec && !rel.empty() && *rel.begin() != "..") return false;
    if (move) {
        fs::rename(src, to, ec);
        if (!ec) return true;
        ec.clear();
    }
    fs::copy(src, to, fs::copy_options::recursive | fs::copy_options::copy_symlinks, ec);
    if (ec) return false;
    if (move) fs::remove_all(src, ec);
    return true;
}
}  // namespace

HRESULT IDropTarget::DragEnter(const IDataObject& data, DWORD key_state, POINT pt, DWORD& effect) const {
    if (!p_ || !data) return E_INVALIDARG;
    effect = data.impl()->paths.empty() ? DROPEFFECT_NONE : effect_for(*p_, key_state, effect);
    record("DragEnter", {hex(key_state), hex(effect), std::to_string(pt.x), std::to_string(pt.y)});
    return S_OK;
}

HRESULT IDropTarget::DragLeave() const {
    record("DragLeave", {});
    return S_OK;
}

HRESULT IDropTarget::Drop(const IDataObject& data, DWORD key_state, POINT pt, DWORD& effect) const {
    if (!p_ || !data) return E_INVALIDARG;
    using Kind = IDropTarget::Impl::Kind;
    const DWORD chosen = effect_for(*p_, key_state, effect);
    record("Drop", {hex(key_state), hex(chosen), std::to_string(pt.x), std::to_string(pt.y)});
    bool any = false;
    if (chosen != DROPEFFECT_NONE) {
        const auto& paths = data.impl()->paths;
        if (p_->kind == Kind::Program) {
            StartProcess req;
            req.argv.push_back(p_->path);
            req.argv.insert(req.argv.end(), paths.begin(), paths.end());
            any = start_process(req).has_value();
        } else {
            for (const auto& p : paths) {
                if (p == kBin || !p.starts_with('/')) continue;
                const bool ok = p_->kind == Kind::Bin ? standin::move_to_trash(p)
                                                      : copy_into(p, p_->path, chosen == DROPEFFECT_MOVE);
                any = any || ok;
            }
        }
    }
    effect = any ? chosen : DROPEFFECT_NONE;
    return S_OK;
}

// ---- the file operation ----

int SHFileOperationW(SHFILEOPSTRUCTW& op) {
    std::vector<std::string> paths;
    std::size_t start = 0;
    while (start < op.pFrom.size() && op.pFrom[start] != 0) {
        std::size_t end = op.pFrom.find(char16_t{0}, start);
        if (end == std::u16string::npos) end = op.pFrom.size();
        paths.push_back(detail::utf16_to_utf8(std::u16string_view(op.pFrom).substr(start, end - start)));
        start = end + 1;
    }
    std::vector<std::string> args{std::to_string(op.wFunc), hex(op.fFlags)};
    args.insert(args.end(), paths.begin(), paths.end());
    record("SHFileOperationW", args);
    op.fAnyOperationsAborted = false;
    if (op.wFunc != FO_DELETE) return 0x78;  // not modelled
    if (paths.empty()) return 0x7C;          // DE_INVALIDFILES
    if (!(op.fFlags & FOF_NOCONFIRMATION)) {
        bool yes = true;
        {
            Tx tx;
            if (!tx.md.confirmations.empty()) {
                yes = tx.md.confirmations.front();
                tx.md.confirmations.pop_front();
            }
        }
        if (!yes) {
            op.fAnyOperationsAborted = true;
            return 1223;  // ERROR_CANCELLED
        }
    }
    // Nothing is touched unless every item lies inside the root.
    for (const auto& p : paths)
        if (p.starts_with('/') && !standin::detail::inside_root(p)) return kDeniedCode;
    for (const auto& p : paths) {
        if (!p.starts_with('/') || !present(p)) return 2;  // ERROR_FILE_NOT_FOUND
        if (op.fFlags & FOF_ALLOWUNDO) {
            if (!standin::move_to_trash(p)) return 5;
        } else {
            std::error_code ec;
            fs::remove_all(p, ec);
            if (ec) return 5;
        }
    }
    return 0;
}

// ---- the open dialog ----

std::expected<IFileOpenDialog, HRESULT> create_file_open_dialog() {
    return IFileOpenDialog(std::make_shared<IFileOpenDialog::Impl>());
}

HRESULT IFileOpenDialog::SetFileTypes(std::span<const COMDLG_FILTERSPEC> types) const {
    if (!p_ || types.empty()) return E_INVALIDARG;
    p_->filters.clear();
    for (const auto& t : types) p_->filters.emplace_back(t.pszName, t.pszSpec);
    return S_OK;
}

HRESULT IFileOpenDialog::SetTitle(std::string_view title) const {
    if (!p_) return E_INVALIDARG;
    p_->title = std::string(title);
    return S_OK;
}

HRESULT IFileOpenDialog::Show(HWND) const {
    if (!p_) return E_INVALIDARG;
    std::vector<std::string> args{p_->title};
    for (const auto& [name, spec] : p_->filters) args.push_back(name + "|" + spec);
    record("IFileOpenDialog", args);
    p_->result.reset();
    {
        Tx tx;
        if (!tx.md.dialog_script.empty()) {
            p_->result = tx.md.dialog_script.front();
            tx.md.dialog_script.pop_front();
            return p_->result ? S_OK : HRESULT_CANCELLED;
        }
        tx.md.dialog_cv.wait(tx.lk, [&] { return !tx.md.open_dialog; });
        tx.md.open_dialog = standin::detail::OpenDialogShown{p_->title, p_->filters, GetCurrentThreadId(), false, {}};
        tx.touch();
    }
    Tx tx;
    tx.md.dialog_cv.wait(tx.lk, [&] { return !tx.md.open_dialog || tx.md.open_dialog->answered; });
    if (tx.md.open_dialog) p_->result = tx.md.open_dialog->answer;
    tx.md.open_dialog.reset();
    tx.md.dialog_cv.notify_all();
    tx.touch();
    return p_->result ? S_OK : HRESULT_CANCELLED;
}

std::expected<std::u16string, HRESULT> IFileOpenDialog::GetResultPath() const {
    if (!p_ || !p_->result) return std::unexpected(E_FAIL);
    return detail::utf8_to_utf16(*p_->result);
}

// ---- control ----
namespace standin {

void set_extra_menu_verbs(std::vector<MenuVerb> verbs) {
    Tx tx;
    tx.md.extra_verbs = std::move(verbs);
}

bool choose_menu_item(UINT id) {
    Tx tx;
    auto& t = tx.md.tracked_menu;
    if (!t || t->answer) return false;
    if (id != 0) {
        auto it = tx.md.menus.find(t->menu);
        if (it == tx.md.menus.end() ||
            std::none_of(it->second.begin(), it->second.end(), [&](const auto& e) { return e.id == id; }))
            return false;
    }
    t->answer = id;
    tx.wake(t->tid);
    tx.touch();
    return true;
}

void set_key_state(int virtual_key, bool down) {
    Tx tx;
    tx.md.keys_down[virtual_key] = down;
}

void script_confirmations(std::vector<bool> answers) {
    Tx tx;
    tx.md.confirmations.assign(answers.begin(), answers.end());
}

void script_open_dialog(std::optional<std::string> path) {
    Tx tx;
    tx.md.dialog_script.push_back(std::move(path));
}

bool answer_open_dialog(std::optional<std::string> path) {
    Tx tx;
    if (!tx.md.open_dialog || tx.md.open_dialog->answered) return false;
    tx.md.open_dialog->answered = true;
    tx.md.open_dialog->answer = std::move(path);
    tx.md.dialog_cv.notify_all();
    tx.touch();
    return true;
}

void refuse_window_class(std::string class_name) {
    Tx tx;
    tx.md.refused_classes.push_back(std::move(class_name));
}

}  // namespace standin
}  // namespace kelvane::platform
