#include "bar/popup.hpp"

#include "shell/overlay.hpp"
#include "shell/spawn.hpp"
#include "platform/window.hpp"
#include "shell/window.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

std::expected<void, std::string> create_popup_window(const shell::ShellHandle& app) {
    shell::WindowBuilder builder("popup", "index.html");
    builder.additional_browser_args(shell::kOverlayBrowserArgs)
        .title("Kelvane popup")
        .inner_size(300, 200)
        .resizable(false)
        .visible(false)
        .focused(false)
        .decorations(false)
        .transparent(true)
        .always_on_top(true);
    auto window = builder.build(app);
    if (!window) return std::unexpected(window.error());
    auto hwnd = window->hwnd();
    if (!hwnd) return std::unexpected(hwnd.error());
    pf::update_ex_style(*hwnd, pf::WS_EX_TOOLWINDOW, pf::WS_EX_APPWINDOW);
    shell::spawn_detached("popup_watch_thread", [app] { popup_watch_thread(app); });
    return {};
}

// The popup's state, its commands and this watcher come with the popup panels; until
// then the watcher ends at once.
void popup_watch_thread(shell::ShellHandle) {}

}  // namespace kelvane::bar

namespace kelvane::bar {

void popup_opened_by(std::string& out) {
    // Not built yet: the popup state (which panel is open and from which window).
    out.clear();
}

}  // namespace kelvane::bar
