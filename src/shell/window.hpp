#pragma once
// Labelled windows: each holds one web view under the window's own label.
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "platform/types.hpp"
#include "shell/types.hpp"
#include "shell/webview_host.hpp"

namespace kelvane::shell {

class ShellCore;
class ShellHandle;
class Window;

using PageLoadHandler = std::function<void(const Window&, PageLoad)>;
using WindowEventHandler = std::function<void(const Window&, WindowEvent)>;

// Everything a window is built with. Sizes and the position are logical pixels: the
// shell multiplies them by the scale factor of the monitor the window lands on.
struct WindowOptions {
    std::string label;
    std::string page = "index.html";
    std::string title;
    std::optional<LogicalSize> inner_size;      // default 800 x 600
    std::optional<LogicalSize> min_inner_size;  // enforced on every resize
    std::optional<LogicalPosition> position;    // default: centred on the primary monitor
    bool center = false;                        // centre on the work area of its monitor
    bool resizable = true;
    bool decorations = true;
    bool transparent = false;
    bool visible = true;
    bool focused = true;  // take the foreground when shown at creation
    bool always_on_top = false;
    bool skip_taskbar = false;  // a tool window, no taskbar button
    std::vector<std::string> browser_args;
    // Shown until the page paints; unset: the web view's default.
    std::optional<Rgba> background_color;
    // The web view's user-data folder; empty: the shell's default.
    std::string user_data_folder;
    PageLoadHandler on_page_load;
    WindowEventHandler on_window_event;
};

// Fluent form of WindowOptions:
//   WindowBuilder("settings").title("...").inner_size(900, 620).center().visible(false)
class WindowBuilder {
public:
    explicit WindowBuilder(std::string label, std::string page = "index.html");

    WindowBuilder& page(std::string page);
    WindowBuilder& title(std::string title);
    WindowBuilder& inner_size(double width, double height);
    WindowBuilder& min_inner_size(double width, double height);
    WindowBuilder& position(double x, double y);
    WindowBuilder& center(bool on = true);
    WindowBuilder& resizable(bool on);
    WindowBuilder& decorations(bool on);
    WindowBuilder& transparent(bool on);
    WindowBuilder& visible(bool on);
    WindowBuilder& focused(bool on);
    WindowBuilder& always_on_top(bool on);
    WindowBuilder& skip_taskbar(bool on);
    WindowBuilder& background_color(Rgba color);
    WindowBuilder& user_data_folder(std::string folder);
    // The extra browser arguments as one text, blank-separated, as a web view takes them.
    WindowBuilder& additional_browser_args(std::string_view args);
    WindowBuilder& on_page_load(PageLoadHandler handler);
    WindowBuilder& on_window_event(WindowEventHandler handler);

    // Builds on the main thread (waiting for it when called elsewhere).
    std::expected<Window, std::string> build(const ShellHandle& shell) const;

    const WindowOptions& options() const { return options_; }

private:
    WindowOptions options_;
};

// A cheap reference to one window of the shell. Operations on a window that is gone
// fail with "window {label} was destroyed". Any thread may call them: window calls made
// off the main thread wait until the main thread has applied them, as on Windows.
class Window {
public:
    Window(std::string label, platform::HWND hwnd, std::shared_ptr<ShellCore> core);

    const std::string& label() const { return label_; }
    // The native window handle.
    std::expected<platform::HWND, std::string> hwnd() const;
    bool exists() const;

    std::expected<void, std::string> show() const;
    std::expected<void, std::string> hide() const;
    // Brings the window to the foreground (SetForegroundWindow).
    std::expected<void, std::string> set_focus() const;
    std::expected<void, std::string> minimize() const;
    std::expected<void, std::string> unminimize() const;
    std::expected<void, std::string> toggle_maximize() const;
    // Lets the user move the window with the pressed mouse button.
    std::expected<void, std::string> start_dragging() const;
    // Lets the user size the window by one edge or corner ("North", "SouthEast", ...) with
    // the pressed mouse button; fails for a window built not resizable.
    std::expected<void, std::string> start_resize_dragging(std::string_view direction) const;
    // Asks the window to close: it is destroyed and its web view goes with it.
    std::expected<void, std::string> close() const;
    std::expected<void, std::string> reload() const;

    std::expected<bool, std::string> is_visible() const;
    std::expected<bool, std::string> is_minimized() const;
    std::expected<bool, std::string> is_maximized() const;
    std::expected<double, std::string> scale_factor() const;
    // Outer position and size in physical pixels.
    std::expected<PhysicalRect, std::string> outer_rect() const;
    // The monitor the window is on (largest overlap, else the nearest).
    std::expected<MonitorInfo, std::string> current_monitor() const;

    // Sends one event to this window's web view.
    void emit(std::string_view event, const nlohmann::json& payload) const;

private:
    std::expected<platform::HWND, std::string> live() const;

    std::string label_;
    platform::HWND hwnd_;
    std::shared_ptr<ShellCore> core_;
};

}  // namespace kelvane::shell
