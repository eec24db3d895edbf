#pragma once
// What the desktop's items ask of the shell: the Explorer context menu, dropping files onto
// an item, renaming it, deleting items and picking a folder cover picture. The menu, drop
// and name jobs run on the shell thread (shell_thread.hpp); deleting and the cover dialog
// run on the blocking-work pool thread of their command.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "platform/shell_items.hpp"
#include "shell/handle.hpp"

namespace kelvane::desk {

// ---- helpers ----

// Whether `id` names an item the desktop shows now: a file or folder directly in the
// user's or the public Desktop folder (written exactly as the folder's path, then one
// separator and a name Windows takes), the Recycle Bin, or another shell object that
// desktop-items lists. The shell commands act on nothing else.
bool is_desktop_item(std::string_view id);
// is_desktop_item, and when it is not, one [desk] line that `command` refused the id.
bool desktop_item_or_refuse(std::string_view command, const std::string& id);

// A name as text, or none when the shell's UTF-16 is not well formed.
std::optional<std::string> utf16_text(std::u16string_view w);
// GetDisplayNameOf through StrRetToStrW, as text.
std::optional<std::string> display_name_of(const platform::IShellFolder& folder, const platform::ChildIdList& child,
                                           platform::DWORD flags);
// The shell's rename verb: "rename" in any case of its letters, nothing longer.
bool is_rename_verb(std::string_view verb);
// The id of an item renamed to `new_name` in the folder of `id`, joined with the id's own
// separator; none when the id has no parent (a drive root).
std::optional<std::string> renamed_id(const std::string& id, const std::string& new_name);
// FO_DELETE's list: each id then one zero unit, and one more after the last; none when an id
// holds NUL (the list would split it into other paths).
std::optional<std::u16string> double_zero_list(const std::vector<std::string>& ids);
// The key state of a drop: MK_LBUTTON plus Shift, Ctrl and Alt as GetKeyState has them now.
platform::DWORD drop_key_state();

// ---- jobs on the shell thread ----

struct ContextMenuRequest {
    std::string id;
    std::string label;  // the desktop window that asked
    std::int32_t x = 0, y = 0;
    bool extended = false;
};
void show_context_menu(const shell::ShellHandle& app, platform::HWND owner, const ContextMenuRequest& request);
bool drop_on_item(platform::HWND owner, const std::string& target, const std::vector<std::string>& paths,
                  std::int32_t x, std::int32_t y);
std::optional<std::string> editable_name(const std::string& id);
std::optional<std::string> rename_item(platform::HWND owner, const std::string& id, const std::string& name);

// ---- the commands' work ----

// Posts the menu and answers at once.
void desk_shell_menu(const shell::ShellHandle& app, const ContextMenuRequest& request);
bool desk_drop(const std::string& target, const std::vector<std::string>& paths, std::int32_t x, std::int32_t y);
base::Json desk_edit_name(const std::string& id);
bool desk_delete(const std::vector<std::string>& ids, bool permanent);

// The cover dialog's answer: a picture copied into `faces_dir` under <now_ms>.<ext> (a
// counter added when that name is taken), a program or other file in place, null on cancel.
base::Json pick_face(const std::filesystem::path& faces_dir, const std::function<std::int64_t()>& now_ms);
// The same from a path already chosen (nothing: cancelled).
base::Json pick_face_from(const std::optional<std::string>& chosen, const std::filesystem::path& faces_dir,
                          const std::function<std::int64_t()>& now_ms);
base::Json desk_pick_face();

inline constexpr std::string_view kFaceDialogTitle = "Обложка папки";

}  // namespace kelvane::desk
