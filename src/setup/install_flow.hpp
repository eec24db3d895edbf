#pragma once
// The install flow behind the `install` command: write the packaged installer to the
// temporary folder, run it silently, check that the main program landed, then apply the
// user's first choices (autostart, the settings file). Stages: unpack, install, configure.
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "base/json.hpp"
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

}  // namespace kelvane::setup
