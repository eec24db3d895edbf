#include "netlog/netlog_window.hpp"

#include "state/settings_window.hpp"

namespace kelvane::netlog {

shell::WindowBuilder netlog_window_builder() {
    shell::WindowBuilder b{std::string(kNetlogLabel), "index.html"};
    b.title("Журнал сети")
        .inner_size(980, 640)
        .min_inner_size(720, 420)
        .center()
        .resizable(true)
        .decorations(false)
        .transparent(true)
        .visible(false)
        .additional_browser_args(state::kBrowserArgs);
    return b;
}

std::expected<void, std::string> netlog_open(const shell::ShellHandle& app) {
    auto done = app.call_on_main([&app]() -> std::expected<void, std::string> {
        if (auto existing = app.get_window(kNetlogLabel)) {
            (void)existing->unminimize();
            (void)existing->show();
            (void)existing->set_focus();
            return {};
        }
        auto built = netlog_window_builder().build(app);
        if (!built) return std::unexpected(std::move(built.error()));
        return {};
    });
    if (!done) return std::unexpected(std::move(done.error()));
    return *done;
}

}  // namespace kelvane::netlog
