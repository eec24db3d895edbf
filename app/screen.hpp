#pragma once
// What the browser host's virtual screen draws: the stand-in desktop where the program runs
// on it, nothing on a real desktop.
#include <memory>

#include "shell/host/browser/browser_host.hpp"

namespace kelvane::app {

// The screen source of this build.
shell::host::ScreenSource make_screen_source();
// Tells `host` whenever the desktop changes, so connected screens are redrawn.
void watch_screen_changes(const std::weak_ptr<shell::host::BrowserHost>& host);

// Once the host serves: leaves the address of the virtual screen (it carries the run key)
// where the person who started the program can open it. Nothing on a real desktop.
void publish_screen_address(const shell::host::BrowserHost& host);

}  // namespace kelvane::app
