#pragma once
// The page-load handler of the desktop and float windows (built with
// shell::build_overlay_window): it resets what a page told the native side whenever it
// loads again.
#include "shell/window.hpp"

namespace kelvane::desk {

// On a page that starts loading: a desktop or float window loses its click regions and
// lock and leaves the ready set.
void overlay_page_load(const shell::Window& window, shell::PageLoad kind);

}  // namespace kelvane::desk
