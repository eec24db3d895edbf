#include "shell/window.hpp"

#include <sstream>

#include "platform/cursor.hpp"
#include "platform/messages.hpp"
#include "platform/monitor.hpp"
#include "platform/window.hpp"
#include "shell/handle.hpp"
#include "shell/monitors.hpp"
#include "shell/window_frame.hpp"

namespace kelvane::shell {

namespace pf = kelvane::platform;

namespace {

pf::LPARAM cursor_lparam() {
    pf::POINT pt;
    pf::GetCursorPos(pt);
    return static_cast<pf::LPARAM>((static_cast<std::uint32_t>(pt.y & 0xFFFF) << 16) |
                                   static_cast<std::uint32_t>(pt.x & 0xFFFF));
}

}  // namespace

WindowBuilder::WindowBuilder(std::string label, std::string page) {
    options_.label = std::move(label);
    options_.page = std::move(page);
}

WindowBuilder& WindowBuilder::page(std::string v) {
    options_.page = std::move(v);
    return *this;
}
WindowBuilder& WindowBuilder::title(std::string v) {
    options_.title = std::move(v);
    return *this;
}
WindowBuilder& WindowBuilder::inner_size(double w, double h) {
    options_.inner_size = LogicalSize{w, h};
    return *this;
}
WindowBuilder& WindowBuilder::min_inner_size(double w, double h) {
    options_.min_inner_size = LogicalSize{w, h};
    return *this;
}
WindowBuilder& WindowBuilder::position(double x, double y) {
    options_.position = LogicalPosition{x, y};
    return *this;
}
WindowBuilder& WindowBuilder::center(bool on) {
    options_.center = on;
    return *this;
}
WindowBuilder& WindowBuilder::resizable(bool on) {
    options_.resizable = on;
    return *this;
}
WindowBuilder& WindowBuilder::decorations(bool on) {
    options_.decorations = on;
    return *this;
}
WindowBuilder& WindowBuilder::transparent(bool on) {
    options_.transparent = on;
    return *this;
}
WindowBuilder& WindowBuilder::visible(bool on) {
    options_.visible = on;
    return *this;
}
WindowBuilder& WindowBuilder::focused(bool on) {
    options_.focused = on;
    return *this;
}
WindowBuilder& WindowBuilder::always_on_top(bool on) {
    options_.always_on_top = on;
    return *this;
}
WindowBuilder& WindowBuilder::skip_taskbar(bool on) {
    options_.skip_taskbar = on;
    return *this;
}
WindowBuilder& WindowBuilder::background_color(Rgba color) {
    options_.background_color = color;
    return *this;
}
WindowBuilder& WindowBuilder::user_data_folder(std::string folder) {
    options_.user_data_folder = std::move(folder);
    return *this;
}
WindowBuilder& WindowBuilder::additional_browser_args(std::string_view args) {
    options_.browser_args.clear();
    std::istringstream in{std::string(args)};
    for (std::string a; in >> a;) options_.browser_args.push_back(a);
    return *this;
}
WindowBuilder& WindowBuilder::on_page_load(PageLoadHandler h) {
    options_.on_page_load = std::move(h);
    return *this;
}
WindowBuilder& WindowBuilder::on_window_event(WindowEventHandler h) {
    options_.on_window_event = std::move(h);
    return *this;
}

std::expected<Window, std::string> WindowBuilder::build(const ShellHandle& shell) const {
    return shell.build_window(*this);
}

Window::Window(std::string label, pf::HWND hwnd, std::shared_ptr<ShellCore> core)
    : label_(std::move(label)), hwnd_(hwnd), core_(std::move(core)) {}

std::expected<pf::HWND, std::string> Window::live() const {
    if (!hwnd_ || !pf::IsWindow(hwnd_)) return std::unexpected("window " + label_ + " was destroyed");
    return hwnd_;
}

std::expected<pf::HWND, std::string> Window::hwnd() const { return live(); }

bool Window::exists() const { return live().has_value(); }

std::expected<void, std::string> Window::show() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    pf::ShowWindow(*h, pf::SW_SHOW);
    return {};
}

std::expected<void, std::string> Window::hide() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    pf::ShowWindow(*h, pf::SW_HIDE);
    return {};
}

std::expected<void, std::string> Window::set_focus() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    pf::SetForegroundWindow(*h);
    return {};
}

std::expected<void, std::string> Window::minimize() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    pf::ShowWindow(*h, pf::SW_MINIMIZE);
    return {};
}

std::expected<void, std::string> Window::unminimize() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    if (pf::IsIconic(*h)) pf::ShowWindow(*h, pf::SW_RESTORE);
    return {};
}

std::expected<void, std::string> Window::toggle_maximize() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    pf::ShowWindow(*h, pf::IsZoomed(*h) ? pf::SW_RESTORE : pf::SW_MAXIMIZE);
    return {};
}

std::expected<void, std::string> Window::start_dragging() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    // Pressing the title bar: the system's own move loop takes over from here.
    pf::PostMessageW(*h, pf::WM_NCLBUTTONDOWN, pf::HTCAPTION, cursor_lparam());
    return {};
}

std::expected<void, std::string> Window::start_resize_dragging(std::string_view direction) const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    const auto code = resize_direction_code(direction);
    if (!code) return std::unexpected("unknown resize direction `" + std::string(direction) + "`");
    if (!(pf::GetWindowLongPtrW(*h, pf::GWL_STYLE) & pf::WS_THICKFRAME))
        return std::unexpected("window " + label_ + " is not resizable");
    // As a press on that edge of the frame: the page's capture goes, and the system's own
    // size loop takes over.
    pf::ReleaseCapture();
    pf::PostMessageW(*h, pf::WM_NCLBUTTONDOWN, static_cast<pf::WPARAM>(*code), cursor_lparam());
    return {};
}

std::expected<void, std::string> Window::close() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    // On the main thread the window goes at once; elsewhere the request is queued, so a
    // worker never waits for a main thread that may be waiting for it.
    if (core_ && core_->is_main_thread())
        pf::SendMessageW(*h, pf::WM_CLOSE, 0, 0);
    else
        pf::PostMessageW(*h, pf::WM_CLOSE, 0, 0);
    return {};
}

std::expected<void, std::string> Window::reload() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    if (core_) core_->reload_view(label_);
    return {};
}

std::expected<bool, std::string> Window::is_visible() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    return pf::IsWindowVisible(*h);
}

std::expected<bool, std::string> Window::is_minimized() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    return pf::IsIconic(*h);
}

std::expected<bool, std::string> Window::is_maximized() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    return pf::IsZoomed(*h);
}

std::expected<double, std::string> Window::scale_factor() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    const pf::UINT dpi = pf::GetDpiForMonitor(pf::MonitorFromWindow(*h, pf::MONITOR_DEFAULTTONEAREST));
    if (dpi == 0) return std::unexpected("cannot read the scale factor of window " + label_);
    return dpi / 96.0;
}

std::expected<PhysicalRect, std::string> Window::outer_rect() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    pf::RECT rc;
    if (!pf::GetWindowRect(*h, rc)) return std::unexpected("cannot read the rectangle of window " + label_);
    return PhysicalRect{{rc.left, rc.top}, {rc.width(), rc.height()}};
}

std::expected<MonitorInfo, std::string> Window::current_monitor() const {
    auto h = live();
    if (!h) return std::unexpected(h.error());
    const pf::HMONITOR m = pf::MonitorFromWindow(*h, pf::MONITOR_DEFAULTTONEAREST);
    return monitor_info_of(m.value);
}

void Window::emit(std::string_view event, const nlohmann::json& payload) const {
    if (core_) core_->emit_to(label_, event, payload);
}

}  // namespace kelvane::shell
