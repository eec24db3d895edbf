#pragma once
// The uninstaller build's own start: a command line with arguments goes on to the packaged
// uninstaller beside it; otherwise the program restarts from a temporary copy of itself
// that gets the install folder with --dir, so the install folder holds no running program
// while it is removed.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::setup {

// The text after the program's own name in a command line, trimmed of white space; empty
// for a line that is not valid text (nothing), holds only the name, or opens a quote around
// the name and never closes it.
std::string raw_argument_text(const std::optional<std::string>& command_line);

// "KelvaneUninstall-<pid>.exe".
std::string temp_copy_name(platform::DWORD pid);

// The error of the `install` command in the uninstaller build.
std::expected<void, std::string> install_unavailable();

// What the start decided.
struct UninstallerStart {
    enum Kind {
        Exit,       // the process ends now with exit_code (pass-through, or relaunched: 0)
        RunInPlace  // the removal UI runs in this process
    } kind = RunInPlace;
    int exit_code = 0;
};

// The pass-through and relaunch steps, before any window: reads the command line, the
// arguments (args[0] the program), dry mode, the program's own path and the temporary folder.
UninstallerStart uninstaller_prelude(const std::vector<std::string>& args);

}  // namespace kelvane::setup
