#pragma once
// The temporary copy of the uninstaller removes itself and its web-view folder once it has
// ended: a hidden command processor that outlives it waits about three seconds and deletes
// both.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app.hpp"

namespace kelvane::setup {

// The command processor's argument text for the program file and the web-view folder.
std::string self_delete_command(std::string_view program, std::string_view webview_dir);

// Whether a program at `program_path` (nothing: its path is unknown), started with `args`
// (the program first), deletes itself at exit: not in dry mode, only with --dir and a value,
// and only when its file name begins with "KelvaneUninstall-".
bool deletes_itself(bool dry_mode, const std::vector<std::string>& args,
                    const std::optional<std::string>& program_path);

// When deletes_itself holds for this process, starts `cmd` hidden with self_delete_command
// and does not wait for it: for a copy that ends before its application runs.
void delete_self_now(const std::filesystem::path& webview_dir, const std::vector<std::string>& args);

// The same at the Exit event, when deletes_itself holds for this process, starts `cmd` hidden with
// self_delete_command and does not wait for it. Every other event is ignored.
shell::RunEventHandler delete_self_on_exit(std::filesystem::path webview_dir, std::vector<std::string> args);

}  // namespace kelvane::setup
