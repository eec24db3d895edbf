/*
 * Carries out desktop actions through the Windows shell: context menu, drop, rename, delete and
 * choosing a cover picture. The commands check their ids first and log a refusal. Menu, drop and
 * name work is then handed to the shell thread as jobs that receive an owner window; the menu is
 * only posted, while the others return the job's result. Deletion and the picture dialog run on
 * the calling thread instead. Strings are UTF-8 outside and are converted to UTF-16 at the shell
 * calls.
 */
#include "desk/shell_ops.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/windows_path.hpp"
#include "desk/desk_state.hpp"
#include "desk/item_icons.hpp"
#include "desk/shell_thread.hpp"
#include "platform/detail/utf.hpp"
#include "platform/folder_view.hpp"
#include "platform/messages.hpp"
#include "platform/shell_folders.hpp"
#include "platform/system.hpp"
#include "platform/window.hpp"
#include "state/document_file.hpp"
#include "state/hub.hpp"
#include "state/settings_file.hpp"

namespace kelvane::desk {

namespace pf = kelvane::platform;
using base::Json;

namespace {

bool has_nul(std::string_view s) { return s.find('\0') != std::string_view::npos; }
bool is_shell_object(std::string_view id) { return id.size() >= 2 && id.starts_with("::"); }

// Starts at 1 because TrackPopupMenuEx with TPM_RETURNCMD returns 0 when nothing was chosen.
constexpr pf::UINT kFirstCommand = 1;
constexpr pf::UINT kLastCommand = 0x7FFF;
// Reading a name for the editor and setting the edited name use the same flags, so the shell
// interprets the submitted text in the form it offered.
constexpr pf::DWORD kEditFlags = pf::SHGDN_INFOLDER | pf::SHGDN_FOREDITING;
constexpr pf::DWORD kParseFlags = pf::SHGDN_INFOLDER | pf::SHGDN_FORPARSING;

// A shell object (an id of two colons and a class id) that the desktop lists now.
bool listed_shell_object(std::string_view id) {
    // The Recycle Bin is accepted without consulting the published list; other shell objects must
    // appear in it by exact id.
    if (id == pf::kRecycleBinParsingName) return true;
    const Json items = state::hub_get("desktop-items");
    // Until a list with an items array is available from the hub, no other shell object is
    // accepted.
    if (!items.is_object() || !items.contains("items") || !items["items"].is_array()) return false;
    for (const Json& item : items["items"])
        if (item.is_object() && item.contains("id") && item["id"].is_string() &&
            item["id"].get_ref<const std::string&>() == id)
            return true;
    return false;
}

// Refusals write one line each: a page asked for something the desktop does not show.
void refuse(std::string_view command, std::string_view what, const std::string& text) {
    base::diag("desk", std::string(command) + " refused " + std::string(what) + " " + state::printable_text(text));
}

}  // namespace

// Decides whether an id may be acted on. For a file, the text before the last separator must equal
// one of the Desktop folder paths byte for byte, so a difference in letter case or a subfolder in
// between is refused. Nothing here checks that the file exists.
bool is_desktop_item(std::string_view id) {
    if (id.empty() || has_nul(id)) return false;
    if (is_shell_object(id)) return listed_shell_object(id);
    // A file or folder directly in one of the two Desktop folders, named as written there:
    // no "." or "..", no doubled separator, no other folder's item reached through a link.
    const std::size_t sep = id.find_last_of("\\/");
    if (sep == std::string_view::npos) return false;
    const std::string_view parent = id.substr(0, sep);
    if (!base::is_windows_file_name(id.substr(sep + 1))) return false;
    for (const auto folder : {pf::FOLDERID_Desktop, pf::FOLDERID_PublicDesktop}) {
        const auto dir = pf::SHGetKnownFolderPath(folder);
        // A known folder whose path cannot be obtained is passed over; the other one can still
        // match.
        if (dir && !dir->empty() && parent == *dir) return true;
    }
    return false;
}

bool desktop_item_or_refuse(std::string_view command, const std::string& id) {
    if (is_desktop_item(id)) return true;
    refuse(command, "id", id);
    return false;
}

// Strict conversion: the pair D83D DE00 passes, but D83D alone, or DE00 without a high half before
// it, yields no text instead of a replacement character. Callers therefore never receive a
// silently altered string.
std::optional<std::string> utf16_text(std::u16string_view w) {
    for (std::size_t i = 0; i < w.size(); ++i) {
        const char16_t c = w[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            if (i + 1 >= w.size() || w[i + 1] < 0xDC00 || w[i + 1] > 0xDFFF) return std::nullopt;
            // Steps over the low half just checked, which would otherwise be taken for an unpaired
            // one in the next round.
            ++i;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return std::nullopt;
        }
    }
    return pf::detail::utf16_to_utf8(w);
}

std::optional<std::string> display_name_of(const pf::IShellFolder& folder, const pf::ChildIdList& child,
                                           pf::DWORD flags) {
    auto w = folder.GetDisplayNameOf(child, flags);
    if (!w) return std::nullopt;
    return utf16_text(*w);
}

// Compares without regard to ASCII case and independently of the locale, so "Rename" and "RENAME"
// match.
bool is_rename_verb(std::string_view verb) {
    constexpr std::string_view want = "rename";
    if (verb.size() != want.size()) return false;
    for (std::size_t i = 0; i < want.size(); ++i) {
        char c = verb[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != want[i]) return false;
    }
    return true;
}

// Replaces the last path component and keeps the separator the id uses: "C:\dir\a.txt" with
// "b.txt" gives "C:\dir\b.txt". An id without a separator, or ending in one, has no component to
// replace and gives none.
std::optional<std::string> renamed_id(const std::string& id, const std::string& new_name) {
    const auto pos = id.find_last_of("\\/");
    if (pos == std::string::npos || pos + 1 == id.size()) return std::nullopt;
    const char sep = id[pos];
    std::string parent = id.substr(0, pos);
    // The cut removed the separator, so it is put back unless the parent still ends in one, as
    // after a doubled separator.
    if (parent.empty() || parent.back() != sep) parent += sep;
    return parent + new_name;
}

// Builds the list format of SHFileOperationW: "a" and "b" become a, 0, b, 0, 0. A zero inside an
// id would split it into two paths, so it rejects the whole list.
std::optional<std::u16string> double_zero_list(const std::vector<std::string>& ids) {
    std::u16string out;
    for (const auto& id : ids) {
        if (has_nul(id)) return std::nullopt;
        out += pf::detail::utf8_to_utf16(id);
        out.push_back(0);
    }
    out.push_back(0);
    return out;
}

pf::DWORD drop_key_state() {
    // The left button is reported as held without asking, since this state describes a drop; only
    // the modifier keys are read. GetKeyState is negative while a key is down.
    pf::DWORD keys = pf::MK_LBUTTON;
    if (pf::GetKeyState(pf::VK_SHIFT) < 0) keys |= pf::MK_SHIFT;
    if (pf::GetKeyState(pf::VK_CONTROL) < 0) keys |= pf::MK_CONTROL;
    if (pf::GetKeyState(pf::VK_MENU) < 0) keys |= pf::MK_ALT;
    return keys;
}

// ---- jobs ----

void show_context_menu(const shell::ShellHandle& app, pf::HWND owner, const ContextMenuRequest& request) {
    bool rename = false;
    {
        auto parent = item_parent(request.id);
        if (!parent) return;
        auto menu = parent->folder.GetUIObjectOf_IContextMenu(owner, parent->child);
        if (!menu || !*menu) return;
        const pf::HMENU popup = pf::CreatePopupMenu();
        if (!popup) return;
        // CMF_CANRENAME lets the shell offer its rename entry, which is intercepted below instead
        // of being invoked.
        const pf::UINT flags = pf::CMF_CANRENAME | (request.extended ? pf::CMF_EXTENDEDVERBS : 0);
        if (menu->QueryContextMenu(popup, 0, kFirstCommand, kLastCommand, flags) < 0) {
            (void)pf::DestroyMenu(popup);
            return;
        }
        // Registered before tracking starts and cleared only after the chosen command has run,
        // ahead of destroying the popup.
        set_active_context_menu(*menu);
        (void)pf::SetForegroundWindow(owner);
        // Making the owner the foreground window first and posting WM_NULL afterwards is the usual
        // pairing for TrackPopupMenuEx: without it, a click elsewhere may not close the menu.
        const pf::UINT chosen =
            pf::TrackPopupMenuEx(popup, pf::TPM_RETURNCMD | pf::TPM_RIGHTBUTTON, request.x, request.y, owner);
        (void)pf::PostMessageW(owner, pf::WM_NULL, 0, 0);
        if (chosen != 0) {
            // The menu interface counts commands from zero, so a returned id of 1 is offset 0.
            const pf::UINT_PTR offset = chosen - kFirstCommand;
            std::array<char16_t, 128> buffer{};
            std::optional<std::string> verb;
            if (menu->GetCommandString(offset, pf::GCS_VERBW, buffer) >= 0) {
                std::u16string_view w(buffer.data(), buffer.size());
                // The text ends at the first zero. A buffer without one is treated as an empty
                // verb, which is not "rename", so the command is invoked normally.
                if (const auto z = w.find(char16_t{0}); z != std::u16string_view::npos)
                    w = w.substr(0, z);
                else
                    w = {};
                verb = utf16_text(w);
            }
            // Renaming is left to the view that opened the menu: only a flag is set here, and the
            // event goes out after this block.
            if (verb && is_rename_verb(*verb)) {
                rename = true;
            } else {
                pf::CMINVOKECOMMANDINFOEX info;
                info.fMask = pf::CMIC_MASK_UNICODE | pf::CMIC_MASK_PTINVOKE;
                info.hwnd = owner;
                // The command is identified by its offset, so entries without a readable verb work
                // as well.
                info.verb_offset = offset;
                info.nShow = pf::SW_SHOWNORMAL;
                info.ptInvoke = pf::POINT{request.x, request.y};
                (void)pf::AllowSetForegroundWindow(pf::ASFW_ANY);
                (void)menu->InvokeCommand(info);
            }
        }
        set_active_context_menu(std::nullopt);
        (void)pf::DestroyMenu(popup);
    }
    // Only once every shell object is let go: the view's editor may start a rename job.
    if (rename) app.emit_to(request.label, "desk:rename-item", Json(request.id));
}

// Plays a complete drag onto the item: the paths become shell id lists, these become one data
// object, and the item's drop target receives DragEnter followed by Drop. The target chooses copy,
// move or link; the result is true only if it reports an effect other than none.
bool drop_on_item(pf::HWND owner, const std::string& target, const std::vector<std::string>& paths, std::int32_t x,
                  std::int32_t y) {
    auto parent = item_parent(target);
    if (!parent) return false;
    auto drop_target = parent->folder.GetUIObjectOf_IDropTarget(owner, parent->child);
    if (!drop_target || !*drop_target) return false;
    std::vector<pf::ItemIdList> lists;
    for (const auto& p : paths) {
        if (has_nul(p)) continue;
        // A path the shell cannot parse is left out and the rest are still dropped; only when none
        // remain does the drop fail.
        if (auto list = pf::SHParseDisplayName(p)) lists.push_back(std::move(*list));
    }
    if (lists.empty()) return false;
    auto data = pf::data_object_of(lists);
    lists.clear();
    if (!data || !*data) return false;
    const pf::DWORD keys = drop_key_state();
    const pf::POINT pt{x, y};
    pf::DWORD effect = pf::DROPEFFECT_COPY | pf::DROPEFFECT_MOVE | pf::DROPEFFECT_LINK;
    // DragEnter overwrites the offered effects with the target's choice. None means it declines
    // these items or keys, and DragLeave then ends the drag that was begun.
    if (drop_target->DragEnter(*data, keys, pt, effect) < 0 || effect == pf::DROPEFFECT_NONE) {
        (void)drop_target->DragLeave();
        return false;
    }
    (void)pf::AllowSetForegroundWindow(pf::ASFW_ANY);
    // The variable now holds the answer to DragEnter, so the full set is offered again before
    // Drop.
    effect = pf::DROPEFFECT_COPY | pf::DROPEFFECT_MOVE | pf::DROPEFFECT_LINK;
    if (drop_target->Drop(*data, keys, pt, effect) < 0) return false;
    return effect != pf::DROPEFFECT_NONE;
}

std::optional<std::string> editable_name(const std::string& id) {
    auto parent = item_parent(id);
    if (!parent) return std::nullopt;
    return display_name_of(parent->folder, parent->child, kEditFlags);
}

// Returns the id under which the item is known after the rename, or none if the name was not set
// or the new one could not be read back.
std::optional<std::string> rename_item(pf::HWND owner, const std::string& id, const std::string& name) {
    if (has_nul(name)) return std::nullopt;
    auto parent = item_parent(id);
    if (!parent) return std::nullopt;
    pf::ChildIdList fresh;
    if (parent->folder.SetNameOf(owner, parent->child, pf::detail::utf8_to_utf16(name), kEditFlags, &fresh) < 0)
        return std::nullopt;
    // A shell object keeps its id when its display name changes. Without a fresh child id there is
    // no new name to read, so the given id is returned as well.
    if (is_shell_object(id) || !fresh) return id;
    // The parsing name is requested because the display form may leave out the extension, and an
    // id built from that would not name the file.
    auto w = parent->folder.GetDisplayNameOf(fresh, kParseFlags);
    if (!w) return std::nullopt;
    // Unpaired surrogates become U+FFFD here: the id must still name the renamed file.
    return renamed_id(id, pf::detail::utf16_to_utf8(*w));
}

// ---- commands ----

void desk_shell_menu(const shell::ShellHandle& app, const ContextMenuRequest& request) {
    if (!is_desktop_item(request.id)) return refuse("desk_shell_menu", "id", request.id);
    // The job holds its own copies of the handle and the request, because this function returns
    // without waiting for the menu to close.
    post_shell_job([app, request](pf::HWND owner) { show_context_menu(app, owner, request); });
}

bool desk_drop(const std::string& target, const std::vector<std::string>& paths, std::int32_t x, std::int32_t y) {
    if (paths.empty() || has_nul(target)) return false;
    // What is dropped may come from anywhere; what takes it must be on the desktop.
    if (!is_desktop_item(target)) {
        refuse("desk_drop", "target", target);
        return false;
    }
    // Dropping an item onto itself, or any path containing a zero, turns down the entire drop
    // before a job is queued.
    for (const auto& p : paths)
        if (p == target || has_nul(p)) return false;
    return run_shell_job<bool>(
        [target, paths, x, y](pf::HWND owner) { return drop_on_item(owner, target, paths, x, y); }, false);
}

Json desk_edit_name(const std::string& id) {
    if (!is_desktop_item(id)) {
        refuse("desk_edit_name", "id", id);
        return Json();
    }
    auto name = run_shell_job<std::optional<std::string>>([id](pf::HWND) { return editable_name(id); }, std::nullopt);
    // JSON null tells the caller that no name is available, as it does for a refused id.
    return name ? Json(*name) : Json();
}

std::optional<std::string> rename_desktop_item(const std::string& id, const std::string& name) {
    if (!is_desktop_item(id)) {
        refuse("desk_rename", "id", id);
        return std::nullopt;
    }
    if (!base::is_windows_file_name(name)) {
        refuse("desk_rename", "name", name);
        return std::nullopt;
    }
    return run_shell_job<std::optional<std::string>>(
        [id, name](pf::HWND owner) { return rename_item(owner, id, name); }, std::nullopt);
}

bool desk_delete(const std::vector<std::string>& ids, bool permanent) {
    std::vector<std::string> files;
    for (const auto& id : ids) {
        // Shell objects are skipped rather than refused: a selection of the Recycle Bin and one
        // file deletes the file, and a selection of shell objects alone returns false.
        if (is_shell_object(id)) continue;
        // One id that is no desktop item refuses the whole list: nothing is deleted.
        if (!is_desktop_item(id)) {
            refuse("desk_delete", "id", id);
            return false;
        }
        files.push_back(id);
    }
    if (files.empty()) return false;
    auto list = double_zero_list(files);
    if (!list) return false;
    (void)pf::CoInitializeEx(pf::COINIT_APARTMENTTHREADED);
    pf::SHFILEOPSTRUCTW op;
    op.hwnd = pf::HWND{};
    op.wFunc = pf::FO_DELETE;
    op.pFrom = std::move(*list);
    // With FOF_ALLOWUNDO the files go to the Recycle Bin, and FOF_WANTNUKEWARNING asks for a
    // warning when one would be destroyed instead. The permanent form omits the undo flag.
    op.fFlags = permanent ? pf::FOF_WANTNUKEWARNING : (pf::FOF_ALLOWUNDO | pf::FOF_WANTNUKEWARNING);
    op.fAnyOperationsAborted = false;
    (void)pf::AllowSetForegroundWindow(pf::ASFW_ANY);
    const int rc = pf::SHFileOperationW(op);
    // A user who cancels partway can leave a zero return code, so the abort flag is checked too.
    return rc == 0 && !op.fAnyOperationsAborted;
}

namespace {

std::optional<std::string> ask_face_path() {
    (void)pf::CoInitializeEx(pf::COINIT_APARTMENTTHREADED);
    auto dialog = pf::create_file_open_dialog();
    if (!dialog || !*dialog) return std::nullopt;
    const std::array<pf::COMDLG_FILTERSPEC, 2> types{{
        {"Картинки и программы", "*.png;*.jpg;*.jpeg;*.gif;*.bmp;*.webp;*.ico;*.exe;*.lnk;*.dll"},
        {"Все файлы", "*.*"},
    }};
    (void)dialog->SetFileTypes(types);
    (void)dialog->SetTitle(kFaceDialogTitle);
    (void)pf::AllowSetForegroundWindow(pf::ASFW_ANY);
    // Cancelling the dialog also returns a failure code, so it ends as "nothing chosen".
    if (dialog->Show(pf::HWND{}) < 0) return std::nullopt;
    auto w = dialog->GetResultPath();
    if (!w) return std::nullopt;
    auto path = utf16_text(*w);
    if (!path || path->empty() || has_nul(*path)) return std::nullopt;
    return path;
}

std::string lower_ascii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

}  // namespace

// Null means nothing was chosen. A file that is not an image is answered with its own path; an
// image is copied into faces_dir and answered with the copy's path. If reading or storing fails,
// the original path is returned, so a choice is not lost.
Json pick_face_from(const std::optional<std::string>& chosen, const std::filesystem::path& faces_dir,
                    const std::function<std::int64_t()>& now_ms) {
    if (!chosen) return Json();
    const std::string& path = *chosen;
    if (!is_image_extension(path)) return path;
    std::error_code ec;
    std::filesystem::create_directories(faces_dir, ec);
    auto bytes = base::read_file(base::path_from_utf8(path));
    if (!bytes) return path;
    const std::int64_t t = std::max<std::int64_t>(0, now_ms());
    const std::string ext = lower_ascii(std::string(base::path_extension(path)));
    // Two picks in one millisecond must not share a file: the copy is written aside, then
    // linked under its name, which fails rather than replaces when the name is taken; a
    // counter then tells the copies apart.
    const auto tmp = faces_dir / (".pick-" + std::to_string(desk_state().face_pick_counter++) + ".tmp");
    base::WriteOptions options;
    options.sync = false;
    if (!base::write_temp_file(tmp, *bytes, options)) return path;
    Json answer = path;
    // With a time of 5000 and a PNG, the names tried are 5000.png, 5000-1.png, 5000-2.png and so
    // on. After 1000 taken names the original path remains the answer.
    for (int n = 0; n < 1000; ++n) {
        std::string name = std::to_string(t);
        if (n) name.append("-").append(std::to_string(n));
        name.append(".").append(ext);
        const auto target = faces_dir / name;
        std::error_code link_error;
        std::filesystem::create_hard_link(tmp, target, link_error);
        if (!link_error) {
            answer = base::path_to_utf8(target);
            break;
        }
        if (link_error == std::errc::file_exists) continue;
        // No links on this volume: a copy that still refuses to replace a file.
        std::error_code copy_error;
        // With copy_options::none an existing target is an error, so a taken name leads to the
        // next number while other errors end the search.
        if (std::filesystem::copy_file(tmp, target, std::filesystem::copy_options::none, copy_error)) {
            answer = base::path_to_utf8(target);
            break;
        }
        if (copy_error != std::errc::file_exists) break;
    }
    // After a successful link this removes only the temporary name; the data stays reachable
    // through the target.
    std::filesystem::remove(tmp, ec);
    return answer;
}

Json pick_face(const std::filesystem::path& faces_dir, const std::function<std::int64_t()>& now_ms) {
    return pick_face_from(ask_face_path(), faces_dir, now_ms);
}

Json desk_pick_face() {
    // One cover dialog at a time: a second ask while one is shown stores nothing, rather than
    // stacking dialogs, each holding a pool thread until the user answers it.
    static std::atomic<bool> showing{false};
    // exchange tests and claims the flag in one step, so two simultaneous calls cannot both
    // proceed.
    if (showing.exchange(true)) {
        base::diag("desk", "desk_pick_face: the cover dialog is already shown, nothing picked");
        return Json();
    }
    // Created only after the flag was claimed, so a turned-away call does not clear it; the
    // destructor releases it on every exit, exceptions included.
    struct Done {
        ~Done() { showing.store(false); }
    } done;
    return pick_face(state::data_dir() / "faces", [] {
        using namespace std::chrono;
        return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    });
}

}  // namespace kelvane::desk
