#pragma once
// The page-load handler of the desktop and float windows (built with
// shell::build_overlay_window): it resets what a page told the native side whenever it
// loads again.
#include "shell/handle.hpp"
#include "shell/window.hpp"

namespace kelvane::desk {

// The handler for the windows of this shell: on a page that starts loading, a desktop or
// float window loses its click regions and lock and leaves the ready set.
shell::PageLoadHandler overlay_page_load(shell::ShellHandle app);

}  // namespace kelvane::desk
