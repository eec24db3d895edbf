#pragma once
// The install flow behind the `install` command: write the packaged installer to the
// temporary folder, run it silently, check that the main program landed, then apply the
// user's first choices (autostart, the settings file). Stages: unpack, install, configure.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "platform/types.hpp"
#include "shell/handle.hpp"

namespace kelvane::setup {

// Runs the whole flow on the calling thread (a thread of the blocking pool), emitting the
// `stage` events through `app`. `choices` is the install argument: nothing or null for no
// choices, otherwise an object whose top-level keys go into settings.json. The error is
// the Russian text the page shows.
std::expected<void, std::string> run_install(const shell::ShellHandle& app, std::optional<base::Json> choices);

// The installed main program: DisplayIcon of the uninstall key when it names an .exe,
// else %LOCALAPPDATA%\Kelvane\Kelvane.exe.
std::string main_exe_path();

// ---- the pieces of the flows, for the flows and their tests ----

// What a flow needs from outside besides the system: the stage event and its pauses, so a
// test runs the flow on a fake clock.
struct FlowHooks {
    std::function<void(std::string_view stage)> emit;
    std::function<void(std::chrono::milliseconds)> sleep;
};
// The hooks of a real run: emit_stage through `app`, pauses of the calling thread.
FlowHooks real_flow_hooks(const shell::ShellHandle& app);

// The installer bytes the program carries (empty in the uninstaller build).
std::span<const std::byte> packaged_installer();

// run_install with its hooks and installer bytes given.
std::expected<void, std::string> run_install_with(const FlowHooks& hooks, std::span<const std::byte> installer,
                                                  const std::optional<base::Json>& choices);

// "Kelvane_0.1.0_setup_<pid>.exe".
std::string temp_installer_name(platform::DWORD pid);

// Whether a DisplayIcon value names a program: its file name's extension is "exe" in any
// case (a name whose only dot comes first has none; "x.exe,0" has "exe,0").
bool names_exe_file(std::string_view path);

// The merged settings text: `current` when it is an object, else an empty one, with every
// top-level key of `choices` (an object) put in whole; keys sorted at every level, two-space
// indentation, no final line break.
std::string merged_settings_text(const std::optional<base::Json>& current, const base::Json& choices);

// Merges `choices` (an object) into settings.json of `folder` (created with its parents)
// through settings.json.tmp and a rename. A settings.json that exists but does not read as a
// JSON object is first moved aside as settings.json.bak (or .bak-2, -3, ...: an earlier one is
// never replaced), so the merge never destroys what the user had; when it cannot be moved,
// nothing is written. The error is the system's text.
std::expected<void, std::string> merge_settings_file(const std::filesystem::path& folder, const base::Json& choices);

// The roaming and local application-data folders: the APPDATA / LOCALAPPDATA variable when
// set and not empty, else the folder the known-folder API names; empty when neither exists.
enum class AppDataKind { Roaming, Local };
std::filesystem::path app_data_base(AppDataKind kind);

// Writes the autostart value Kelvane under HKCU\...\Run: the quoted path of the main program.
void write_autostart_value(std::string_view main_exe);

}  // namespace kelvane::setup
