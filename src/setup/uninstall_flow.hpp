#pragma once
// The uninstall flow behind the `uninstall` command: stop the main program, run the
// packaged uninstaller in place, clean up, and with `wipe` delete the user's settings.
// Stages: close, restore, clean.
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "setup/install_flow.hpp"
#include "shell/handle.hpp"

namespace kelvane::setup {

// Runs the whole flow on the calling thread (a thread of the blocking pool), emitting the
// `stage` events through `app`. The error is the Russian text the page shows.
std::expected<void, std::string> run_uninstall(const shell::ShellHandle& app, bool wipe);

// The install folder: the folder after the first --dir of launch_args(), the uninstall
// key's InstallLocation, the running program's folder, or %LOCALAPPDATA%\Kelvane. Never fails.
std::string resolve_install_dir();

// ---- the pieces of the flow, for the flow, the uninstaller and their tests ----

// The value after the first argument that is exactly "--dir" (args[0] is the program and
// is not looked at); nothing when there is no --dir or it is the last argument.
std::optional<std::string> dir_argument(const std::vector<std::string>& args);

// Everything resolve_install_dir reads, so a table can drive it.
struct InstallDirInputs {
    std::vector<std::string> args;                                 // the program first
    std::function<std::optional<std::string>()> install_location;  // read only when needed
    std::optional<std::filesystem::path> own_folder;               // the running program's folder
    std::filesystem::path default_dir;                             // %LOCALAPPDATA%\Kelvane
    bool dry = false;
    std::function<bool(const std::filesystem::path&)> has_uninstaller;  // uninstall.exe in it
};
std::string resolve_install_dir_from(const InstallDirInputs& in);

// "/S _?=<folder>", the folder as it is (the packaged uninstaller takes the rest of its
// command line after "_?=" as the folder, spaces included).
std::string uninstaller_arguments(std::string_view install_dir);

// One recursive removal of the clean stage.
struct CleanTarget {
    std::filesystem::path path;
    bool recursive = true;  // false: only the folder itself, and only when empty
};
// What the clean stage removes, in order, after deleting uninstall.exe and
// KelvaneUninstall.exe: the emptied install folder, <local>\app.kelvane and, with `wipe`,
// <roaming>\Kelvane and <roaming>\app.kelvane. A base that is empty or not absolute gives no
// target of its own (a relative path would point into the working folder).
std::vector<CleanTarget> clean_targets(const std::filesystem::path& install_dir, bool wipe,
                                       const std::filesystem::path& roaming, const std::filesystem::path& local);

// run_uninstall with its hooks and install folder given. Application-data folders come from
// app_data_base.
std::expected<void, std::string> run_uninstall_with(const FlowHooks& hooks, bool wipe, const std::string& install_dir);

}  // namespace kelvane::setup
