/*
 * Brings the settings window forward or builds it, shows the data folder in Explorer and reloads
 * the other windows. The label kSettingsLabel ties this together: the builder assigns it, the
 * opener looks it up to find an existing window, and the reload skips the window carrying it.
 */
#include "state/settings_window.hpp"

#include "base/diag.hpp"
#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/shell_execute.hpp"
#include "state/settings_file.hpp"

namespace kelvane::state {

shell::WindowBuilder settings_window_builder() {
    shell::WindowBuilder b{std::string(kSettingsLabel), "index.html"};
    b.title("Настройки Kelvane")
        .inner_size(900, 620)
        .min_inner_size(760, 480)
        .center()
        .resizable(true)
        .decorations(false)
        .transparent(true)
        .visible(false)
        .additional_browser_args(kBrowserArgs);
    return b;
}

void open_settings_window(const shell::ShellHandle& app) {
    if (auto existing = app.get_window(kSettingsLabel)) {
        // Each request waits for the main thread; a window that went meanwhile just fails.
        (void)existing->unminimize();
        (void)existing->show();
        (void)existing->set_focus();
        // Returns even when the requests above failed, so a second window is not built under a
        // label already found.
        return;
    }
    // The builder leaves the window hidden, so a successful build shows nothing yet; only a
    // failure is logged.
    if (auto built = settings_window_builder().build(app); !built) base::diag("settings", "window: " + built.error());
}

void settings_open(const shell::ShellHandle& app) { open_settings_window(app); }

void settings_folder() {
    // The one argument, encoded as CreateProcess would pass it.
    const std::string params = platform::build_command_line({base::path_to_utf8(data_dir())});
    (void)platform::ShellExecuteW(platform::HWND{}, "open", "explorer.exe", params, "", platform::SW_SHOWNORMAL);
}

void settings_reload(const shell::ShellHandle& app) {
    for (const auto& w : app.windows()) {
        if (w.label() == kSettingsLabel) continue;
        (void)w.reload();
    }
}

}  // namespace kelvane::state
