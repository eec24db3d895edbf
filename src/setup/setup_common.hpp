#pragma once
// What the setup program's commands and its install and uninstall flows share: the dry
// mode switch, the settings folder, reading a settings file, the suite's uninstall key,
// the stage event and this launch's arguments.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
#include "shell/handle.hpp"

namespace kelvane::setup {

// The setup program's own version; `info` reports it and the temporary installer's name
// carries it.
inline constexpr std::string_view kSetupVersion = "0.1.0";

// The suite's uninstall key under HKEY_CURRENT_USER, written by the packaged installer.
inline constexpr std::string_view kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvane";

// Stage names, the payload of the `stage` event.
inline constexpr std::string_view kStageUnpack = "unpack";
inline constexpr std::string_view kStageInstall = "install";
inline constexpr std::string_view kStageConfigure = "configure";
inline constexpr std::string_view kStageClose = "close";
inline constexpr std::string_view kStageRestore = "restore";
inline constexpr std::string_view kStageClean = "clean";

// Whether the build is the setup program or the uninstaller; `info` reports it as `mode`.
enum class SetupMode { Install, Uninstall };

// True while KELVANE_SETUP_DRY is present (any value, the empty one included). Read afresh
// at every call: the flows test it at each step.
bool dry();

// %APPDATA%\Kelvane. Empty when APPDATA is unset or empty: then there is no settings
// folder, and nothing is read from or written to the working folder in its place.
std::filesystem::path settings_dir();
// %APPDATA%\Corvalt, the folder of older releases (empty as above).
std::filesystem::path old_settings_dir();

// settings.json of `folder`, parsed: any JSON value, or nothing when the file is missing,
// unreadable, not UTF-8 text or not JSON (and for an empty folder path).
std::optional<base::Json> read_settings(const std::filesystem::path& folder);

// A REG_SZ value of the uninstall key, trimmed of white space and then of double quotes at
// both ends; nothing when it cannot be read.
std::optional<std::string> read_uninstall_value(std::string_view name);

// The trimming of read_uninstall_value, on text already read.
std::string trim_uninstall_text(std::string_view text);

// Emits the event `stage` with the stage name to every web view; a failure is ignored.
void emit_stage(const shell::ShellHandle& app, std::string_view stage);

// This launch's arguments, the program path first (set once by the entry).
std::vector<std::string> launch_args();
void set_launch_args(std::vector<std::string> args);

}  // namespace kelvane::setup
