// On a real desktop there is nothing for a virtual screen to draw.
#include "app/screen.hpp"

namespace kelvane::app {

shell::host::ScreenSource make_screen_source() { return {}; }
void watch_screen_changes(const std::weak_ptr<shell::host::BrowserHost>&) {}
void publish_screen_address(const shell::host::BrowserHost&) {}

}  // namespace kelvane::app
