#pragma once
// The uninstall flow behind the `uninstall` command: stop the main program, run the
// packaged uninstaller in place, clean up, and with `wipe` delete the user's settings.
// Stages: close, restore, clean.
#include <expected>
#include <string>

#include "shell/handle.hpp"

namespace kelvane::setup {

// Runs the whole flow on the calling thread (a thread of the blocking pool), emitting the
// `stage` events through `app`. The error is the Russian text the page shows.
std::expected<void, std::string> run_uninstall(const shell::ShellHandle& app, bool wipe);

// The install folder: the folder after the first --dir of launch_args(), the uninstall
// key's InstallLocation, the running program's folder, or %LOCALAPPDATA%\Kelvane. Never fails.
std::string resolve_install_dir();

}  // namespace kelvane::setup
