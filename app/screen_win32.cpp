// On a real desktop there is nothing for a virtual screen to draw. Until a web view of its
// own shows the pages, the browser host's address is left for the user's own browser.
#include "app/screen.hpp"
#include "base/diag.hpp"
#include "base/env.hpp"
#include "base/text.hpp"

namespace kelvane::app {

shell::host::ScreenSource make_screen_source() { return {}; }
void watch_screen_changes(const std::weak_ptr<shell::host::BrowserHost>&) {}

void publish_screen_address(const shell::host::BrowserHost& host) {
    // %LOCALAPPDATA%\Kelvane\screen-url: the profile folder is the user's own, and the
    // address carries the run key, so it never goes to the error stream.
    const auto local = base::env_get("LOCALAPPDATA");
    if (!local || local->empty()) return;
    const auto file = base::path_from_utf8(*local) / "Kelvane" / "screen-url";
    if (auto written = host.write_screen_address(base::path_to_utf8(file)); !written) {
        base::diag("host", "cannot write " + base::path_to_utf8(file));
        return;
    }
    base::diag("host", "browser host address in " + base::path_to_utf8(file));
}

}  // namespace kelvane::app
