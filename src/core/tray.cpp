#include "core/tray.hpp"

#include "bar/app_bars.hpp"
#include "core/entry.hpp"
#include "core/lifecycle.hpp"
#include "desk/explorer_icons.hpp"
#include "shell/tray.hpp"

namespace kelvane::core {

std::expected<void, std::string> build_tray(const shell::ShellHandle& app) {
    shell::TrayIconSpec request;
    request.id = "main";
    request.tooltip = "Kelvane";
    request.menu = {
        {"settings", "Настройки…", true},
        {"reload", "Перезагрузить виджеты", true},
        {"quit", "Выход", true},
    };
    if (const auto* ctx = app_context(); ctx && ctx->default_window_icon) {
        const auto& icon = *ctx->default_window_icon;
        request.image.width = static_cast<int>(icon.width);
        request.image.height = static_cast<int>(icon.height);
        request.image.rgba = icon.rgba;
    }
    request.on_menu = on_tray_menu;
    return app.create_tray(std::move(request));
}

void on_tray_menu(const shell::ShellHandle& app, const std::string& id) {
    if (id == "settings") {
        shell::ShellHandle copy = app;
        copy.spawn([copy] { open_settings_window(copy); });
    } else if (id == "reload") {
        for (const auto& window : app.windows()) {
            // The settings and network-log windows are reloaded too.
            app.run_on_main([window] { (void)window.reload(); });
        }
    } else if (id == "quit") {
        desk::restore_explorer_icons();
        bar::remove_app_bars();
        request_exit(app);
    }
}

}  // namespace kelvane::core
