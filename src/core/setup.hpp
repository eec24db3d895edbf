#pragma once
// The setup step: everything the user sees and everything that runs in the background,
// made once on the main thread when the message loop is ready.
#include <expected>
#include <string>

#include "shell/handle.hpp"

namespace kelvane::core {

// An error is fatal ("Failed to setup app: " and the error). With `--quit` among this
// launch's arguments the process ends at once with 0, before anything exists.
std::expected<void, std::string> app_setup(const shell::ShellHandle& app);

}  // namespace kelvane::core
