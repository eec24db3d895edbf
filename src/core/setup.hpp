#pragma once
// The setup step: everything the user sees and everything that runs in the background,
// made once on the main thread when the message loop is ready.
#include <expected>
#include <functional>
#include <string>

#include "shell/handle.hpp"

namespace kelvane::core {

// An error is fatal ("Failed to setup app: " and the error). With `--quit` among this
// launch's arguments the process ends at once with 0, before anything exists.
// `windows_made` runs once every start window (bars, desktops, popup) and the tray exist,
// before the background workers start.
// Gives the connection list and the DNS log the tunnel's address (while the VPN adapter is
// up) to route connections by.
void install_vpn_address_source();

std::expected<void, std::string> app_setup(const shell::ShellHandle& app,
                                           const std::function<void(const shell::ShellHandle&)>& windows_made = {});

}  // namespace kelvane::core
