/*
 * Ties a message loop, native windows, tray icons and a web view host into one application core,
 * which App builds, runs and shuts down. Requests arrive on the host's thread; the off-main
 * handler may take them there, and the rest are posted to the loop, where built-in commands and
 * then the program's handler answer them. mutex_ guards the window and tray lists and the off-main
 * handler, and is released before a handler runs, so that handlers can call back into the core.
 * Callbacks given to the host and to windows hold the core weakly, so they do not keep it alive.
 */
#include "shell/app.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/pixels.hpp"
#include "platform/dwm.hpp"
#include "platform/messages.hpp"
#include "platform/monitor.hpp"
#include "platform/shell_execute.hpp"
#include "platform/tray.hpp"
#include "platform/window.hpp"
#include "shell/app_core.hpp"
#include "shell/builtin_commands.hpp"
#include "shell/fatal.hpp"
#include "shell/monitors.hpp"
#include "shell/window_frame.hpp"

namespace kelvane::shell {

namespace pf = kelvane::platform;

namespace {

constexpr std::string_view kWindowClass = "KelvaneWebView";

// Set while the off-main handler takes a request on the host's thread: the task it starts
// for the request may run on that very thread (WebViewHost::start_on_reader).
thread_local WebViewHost* reading_host = nullptr;

// Compact output on one line. The replace handler puts U+FFFD in place of invalid UTF-8, where the
// default handler would throw.
std::string dump(const nlohmann::json& payload) {
    return payload.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string not_found_text(std::string_view command) { return "Command " + std::string(command) + " not found"; }

// Plain ASCII ranges, independent of the locale. An empty label is refused because the host's emit
// reads it as every view.
bool valid_label(std::string_view label) {
    if (label.empty()) return false;
    return std::all_of(label.begin(), label.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
               c == ':' || c == '_';
    });
}

// Position and size in physical pixels. Width and height are meant for the client area, and
// build_window_here adds what lies around it; a minimum of 0 means there is none.
struct Geometry {
    int x = 0, y = 0, width = 0, height = 0, min_width = 0, min_height = 0;
    double scale = 1;
};

// Logical options to physical pixels, with the scale of the monitor the window lands on.
Geometry place(const WindowOptions& o) {
    // Without a monitor list the defaults of MonitorInfo supply the scale and the work area.
    auto monitors = list_monitors();
    MonitorInfo m;
    if (monitors) {
        // The first monitor serves when none is marked primary.
        m = monitors->front();
        for (const auto& candidate : *monitors)
            if (candidate.primary) m = candidate;
        if (o.position) {
            // The monitor whose logical area holds the point; with mixed scales several
            // may, and the one whose corner is nearest wins, so "corner / scale" lands on
            // that very monitor.
            double best = -1;
            // Example: a 1920x1080 monitor at 0,0 with scale 1, and a 2560x1440 one at 1920,0 with
            // scale 1.25, whose logical corner is 1536,0. The point 1536,0 lies in both areas; its
            // squared distance is 2359296 from the first corner and 0 from the second, so the
            // second monitor wins and 1536 * 1.25 gives back 1920.
            for (const auto& c : *monitors) {
                const double lx = c.position.x / c.scale_factor, ly = c.position.y / c.scale_factor;
                const double lw = c.size.width / c.scale_factor, lh = c.size.height / c.scale_factor;
                const double dx = o.position->x - lx, dy = o.position->y - ly;
                if (dx < 0 || dy < 0 || dx >= lw || dy >= lh) continue;
                const double d = dx * dx + dy * dy;
                if (best < 0 || d < best) {
                    best = d;
                    m = c;
                }
            }
        }
    }
    const double s = m.scale_factor;
    const LogicalSize size = o.inner_size.value_or(LogicalSize{800, 600});
    Geometry g;
    g.scale = s;
    g.width = std::max(1, base::to_physical_pixels(size.width, s));
    g.height = std::max(1, base::to_physical_pixels(size.height, s));
    if (o.min_inner_size) {
        g.min_width = base::to_physical_pixels(o.min_inner_size->width, s);
        g.min_height = base::to_physical_pixels(o.min_inner_size->height, s);
        // The minimum wins over a smaller requested size, so the window does not start below what
        // window_proc later enforces.
        g.width = std::max(g.width, g.min_width);
        g.height = std::max(g.height, g.min_height);
    }
    // With both a position and center set, the position still chose the monitor and scale above,
    // and the window is centred there.
    if (o.position && !o.center) {
        g.x = base::to_physical_pixels(o.position->x, s);
        g.y = base::to_physical_pixels(o.position->y, s);
    } else {
        const auto& wa = m.work_area;
        // A work area 1920 wide at 0 puts an 800 wide window at 560. A window wider than the area
        // gets a negative offset and sticks out equally on both sides.
        g.x = wa.position.x + (wa.size.width - g.width) / 2;
        g.y = wa.position.y + (wa.size.height - g.height) / 2;
    }
    return g;
}

}  // namespace

// ---------------------------------------------------------------------------------------

AppCore::AppCore(AppConfig config) : config_(std::move(config)), loop_(config_.clock) {}

AppCore::~AppCore() = default;

// Must run on the thread that will later call run, since the loop is bound here, and only once a
// shared_ptr owns the core, since shared_from_this is used.
void AppCore::start(std::unique_ptr<InstanceGuard> guard) {
    instance_guard_ = std::move(guard);
    loop_.bind_to_current_thread();
    // With no setup step there is nothing to wait for, so off-main handling is open from the
    // start; otherwise run opens it after the step has succeeded.
    if (!config_.setup) setup_done_.store(true, std::memory_order_release);
    if (config_.off_main_request_handler) {
        std::lock_guard lock(mutex_);
        // Held through a shared pointer, so a request already using the handler keeps it alive
        // when shut_down drops this one.
        off_main_ = std::make_shared<const OffMainRequestHandler>(std::move(config_.off_main_request_handler));
    }
    if (config_.host) {
        // The core's config_ holds the host and the host holds these callbacks; a strong pointer
        // in them would close a cycle and the core would never be freed.
        std::weak_ptr<AppCore> weak = shared_from_this();
        WebViewHost::Callbacks cb;
        cb.on_request = [weak](HostRequest r) {
            if (auto core = weak.lock()) core->on_host_request(std::move(r));
        };
        cb.on_page_load = [weak](const std::string& label, PageLoad kind) {
            if (auto core = weak.lock()) core->on_host_page_load(label, kind);
        };
        config_.host->set_callbacks(std::move(cb));
    }
}

void AppCore::shut_down() {
    instance_guard_.reset();
    // The host callbacks and the off-main handler go first, to cut off new requests before the
    // windows and trays are taken down.
    if (config_.host) config_.host->set_callbacks({});
    {
        std::lock_guard lock(mutex_);
        off_main_.reset();
    }
    const bool main = loop_.is_loop_thread();
    std::vector<std::shared_ptr<WindowRecord>> windows;
    std::vector<std::shared_ptr<TrayRecord>> trays;
    {
        // The loops below work on copies: DestroyWindow delivers WM_DESTROY to window_proc, which
        // locks mutex_ and erases from windows_, and remove_tray does the same with trays_.
        // Walking the members themselves would break the iteration.
        std::lock_guard lock(mutex_);
        windows = windows_;
        trays = trays_;
    }
    if (main) {
        // The App is going away: no handler of the program runs from here on.
        for (auto& w : windows) {
            w->on_page_load = nullptr;
            w->on_window_event = nullptr;
        }
        for (auto& t : trays) t->on_menu = nullptr;
        for (auto& w : windows) pf::DestroyWindow(w->hwnd);
    }
    for (auto& t : trays) remove_tray(t->id);
    // Handlers often hold a handle to the shell: drop them so nothing keeps the core alive.
    {
        std::lock_guard lock(mutex_);
        windows_.clear();
        trays_.clear();
    }
    // The request handler and the setup step are used on the loop's thread without a lock, so only
    // that thread clears them.
    if (main) {
        config_.request_handler = nullptr;
        config_.setup = nullptr;
        config_.on_second_instance = nullptr;
    }
}

int AppCore::run(const RunEventHandler& on_event) {
    if (!loop_.is_loop_thread()) fatal_main_thread("the app must run on the thread that built it");
    ShellHandle self = handle();
    if (config_.setup) {
        // An exception derived from std::exception is turned into the same error a failed step
        // returns; either way the start ends in fatal_main_thread.
        std::expected<void, std::string> result;
        try {
            result = config_.setup(self);
        } catch (const std::exception& e) {
            result = std::unexpected(std::string(e.what()));
        }
        if (!result) fatal_main_thread("Failed to setup app: " + result.error());
        // Pairs with the acquire load in on_host_request: a host thread that reads true also sees
        // what the setup step wrote. Requests that came earlier sit in the loop, which starts
        // running below.
        setup_done_.store(true, std::memory_order_release);
    }
    // Ready is delivered before the loop is entered, Exit after it has returned, with the loop's
    // exit code.
    if (on_event) on_event(self, RunEvent{RunEventKind::Ready, 0});
    const int code = loop_.run();
    if (on_event) on_event(self, RunEvent{RunEventKind::Exit, code});
    return code;
}

// ---- events -----------------------------------------------------------------------------

void AppCore::emit_all(std::string_view event, const nlohmann::json& payload) {
    // Events are best effort: without a host, or when the host throws, the event is dropped and
    // the caller is not told. The other emit functions behave the same way.
    if (!config_.host) return;
    try {
        config_.host->emit("", std::string(event), dump(payload));
    } catch (...) {}
}

// The payload goes to the host as it is, without dump, so the caller must pass text that is
// already JSON.
void AppCore::emit_all_text(std::string_view event, std::string_view payload_json) {
    if (!config_.host) return;
    try {
        config_.host->emit("", std::string(event), std::string(payload_json));
    } catch (...) {}
}

void AppCore::emit_to(std::string_view label, std::string_view event, const nlohmann::json& payload) {
    // An empty label would address every view.
    if (!config_.host || label.empty()) return;
    try {
        config_.host->emit(std::string(label), std::string(event), dump(payload));
    } catch (...) {}
}

void AppCore::emit_to_text(std::string_view label, std::string_view event, std::string_view payload_json) {
    if (!config_.host || label.empty()) return;
    try {
        config_.host->emit(std::string(label), std::string(event), std::string(payload_json));
    } catch (...) {}
}

// ---- main thread and runtime ------------------------------------------------------------

bool AppCore::is_main_thread() const { return loop_.is_loop_thread(); }
bool AppCore::run_on_main(Job job) { return loop_.post(std::move(job)); }
std::expected<void, std::string> AppCore::run_on_main_wait(Job job) { return loop_.post_wait(std::move(job)); }
TimerId AppCore::run_on_main_after(std::chrono::milliseconds delay, Job job) {
    return loop_.post_after(delay, std::move(job));
}
bool AppCore::cancel_timer(TimerId id) { return loop_.cancel(id); }
// Inside the off-main handler reading_host is set, and the first job spawned is offered to the
// host's own thread. The exchange clears the pointer at once, so a second spawn in the same
// handler goes to the runtime.
bool AppCore::spawn(Job job) {
    // Only the request's own task: whatever else a handler starts goes to the task threads.
    if (WebViewHost* host = std::exchange(reading_host, nullptr); host && job) {
        // The job may run on the host's thread, so its exceptions are caught and reported here and
        // do not reach the host's code.
        Job guarded = [job = std::move(job)]() mutable {
            try {
                job();
            } catch (const std::exception& e) {
                report_fatal(FatalInfo{std::string("task of tasks failed: ") + e.what(), false});
            } catch (...) {
                report_fatal(FatalInfo{"task of tasks failed with an unknown exception", false});
            }
        };
        // When the host refuses, the same job goes to the task threads, so start_on_reader must
        // leave it intact whenever it returns false.
        if (host->start_on_reader(guarded)) return true;
        return runtime_.spawn(std::move(guarded));
    }
    return runtime_.spawn(std::move(job));
}
bool AppCore::spawn_blocking(Job job) { return runtime_.spawn_blocking(std::move(job)); }
bool AppCore::exit(int code) { return loop_.request_exit(code); }

// Windows are only hidden and their records kept, so no Destroyed event is raised here. Tray icons
// are really removed, since Windows can go on showing the icon of a process that ended without
// deleting it.
void AppCore::cleanup_before_exit() {
    std::vector<std::shared_ptr<WindowRecord>> windows;
    std::vector<std::shared_ptr<TrayRecord>> trays;
    {
        std::lock_guard lock(mutex_);
        windows = windows_;
        trays = trays_;
    }
    for (auto& t : trays) remove_tray(t->id);
    const bool main = is_main_thread();
    for (auto& w : windows) {
        if (main) {
            pf::ShowWindow(w->hwnd, pf::SW_HIDE);
        } else {
            // The main thread may no longer run its loop: do not wait for it.
            pf::SetWindowPos(w->hwnd, pf::HWND{}, 0, 0, 0, 0,
                             pf::SWP_NOMOVE | pf::SWP_NOSIZE | pf::SWP_NOZORDER | pf::SWP_NOACTIVATE |
                                 pf::SWP_HIDEWINDOW | pf::SWP_ASYNCWINDOWPOS);
        }
    }
}

// ---- windows ----------------------------------------------------------------------------

std::shared_ptr<AppCore::WindowRecord> AppCore::record_of(std::string_view label) const {
    // The shared pointer keeps the record usable after the lock is released, even if WM_DESTROY
    // takes it off the list meanwhile.
    std::lock_guard lock(mutex_);
    for (const auto& w : windows_)
        if (w->label == label) return w;
    return nullptr;
}

// A window's messages go to the thread that created it, so a call from another thread hands the
// work to the loop's thread and waits.
std::expected<Window, std::string> AppCore::build_window(const WindowOptions& options) {
    if (is_main_thread()) return build_window_here(options);
    auto self = shared_from_this();
    std::optional<std::expected<Window, std::string>> out;
    // The job borrows options and out from this stack frame, which relies on post_wait not
    // returning while the job can still run.
    auto done = loop_.post_wait([&] { out.emplace(self->build_window_here(options)); });
    if (!done) return std::unexpected("cannot build window " + options.label + ": " + done.error());
    return std::move(*out);
}

namespace {

// A window region of the window's own rectangle, where the sizing band is non-client area.
// On Windows it changes nothing; Wine's X11 driver maps a window with WS_THICKFRAME and no
// region on an X window without the width of a system sizing frame, for the window manager
// to draw one there, so that with no window manager (or one that draws no border) only a
// pixel of the band could be pressed. A window with a region it maps whole, undecorated.
void region_over_band(pf::HWND hwnd) {
    pf::RECT outer, client;
    if (!pf::GetWindowRect(hwnd, outer) || !pf::GetClientRect(hwnd, client)) return;
    if (outer.width() == client.width() && outer.height() == client.height()) return;  // nothing around it
    (void)pf::SetWindowRgn(hwnd, std::vector<pf::RegionPart>{{pf::RECT{0, 0, outer.width(), outer.height()}}}, false);
}

}  // namespace

// Runs on the main thread. The order matters: the window is created hidden, fitted with its frame,
// registered, given its view and shown last, so that it does not appear before it is complete.
std::expected<Window, std::string> AppCore::build_window_here(const WindowOptions& o) {
    if (!valid_label(o.label))
        return std::unexpected("invalid window label `" + o.label +
                               "`: use letters, digits and the characters - / : _");
    // This check and the push_back below lock separately; they fit together because windows are
    // added on the main thread alone.
    if (record_of(o.label)) return std::unexpected("a window with the label `" + o.label + "` already exists");

    const Geometry g = place(o);
    // WS_THICKFRAME is what lets the system size a window by its edges. An undecorated resizable
    // window gets it too, and window_proc then replaces the system's frame with the band; a fixed
    // window loses it along with the maximise box.
    pf::DWORD style = o.decorations ? pf::WS_OVERLAPPEDWINDOW : (pf::WS_POPUP | pf::WS_MINIMIZEBOX);
    if (!o.resizable)
        style &= ~(pf::WS_THICKFRAME | pf::WS_MAXIMIZEBOX);
    else if (!o.decorations)
        style |= pf::WS_THICKFRAME | pf::WS_MAXIMIZEBOX;
    // A tool window has no taskbar button, while WS_EX_APPWINDOW asks for one.
    const pf::DWORD ex_style = o.skip_taskbar ? pf::WS_EX_TOOLWINDOW : pf::WS_EX_APPWINDOW;
    FrameRules frame;
    frame.min_width = g.min_width;
    frame.min_height = g.min_height;
    // At least one pixel, because window_proc takes a band of 0 to mean that the window keeps the
    // system's own frame handling.
    if (o.resizable && !o.decorations) frame.band = std::max(1, base::to_physical_pixels(kResizeBandLogical, g.scale));

    auto record = std::make_shared<WindowRecord>();
    record->label = o.label;
    record->on_page_load = o.on_page_load;
    record->on_window_event = o.on_window_event;

    std::weak_ptr<AppCore> weak = shared_from_this();
    const std::string label = o.label;
    // Label and frame are copied, so the procedure depends on no record; messages sent during
    // CreateWindowExW arrive before one exists. Once the core is gone, the window gets default
    // handling.
    pf::WNDPROC proc = [weak, label, frame](pf::HWND h, pf::UINT msg, pf::WPARAM wp, pf::LPARAM lp) -> pf::LRESULT {
        if (auto core = weak.lock()) return core->window_proc(label, frame, h, msg, wp, lp);
        return pf::DefWindowProcW(h, msg, wp, lp);
    };
    const pf::HWND hwnd = pf::CreateWindowExW(ex_style, kWindowClass, o.title, style, g.x, g.y, g.width, g.height,
                                              pf::HWND{}, std::move(proc));
    if (!hwnd) return std::unexpected("cannot create window " + o.label);
    record->hwnd = hwnd;
    if (frame.band > 0) {
        // The sizing band is no system frame: DWM draws neither frame nor shadow for it.
        (void)pf::DwmSetWindowAttribute(hwnd, pf::DWMWA_NCRENDERING_POLICY, pf::DWMNCRP_DISABLED);
        region_over_band(hwnd);
        // The inner size is the client area's: the window grows by what lies around it
        // (the band on Windows, nothing on the stand-in, whose windows have no frame).
        pf::RECT outer, client;
        if (pf::GetWindowRect(hwnd, outer) && pf::GetClientRect(hwnd, client)) {
            // If 12 pixels lie around the client area, a window created 800 wide has a client area
            // of 788. It then moves 6 to the left and becomes 812 wide, so the client area is 800
            // wide and, with equal sides, starts at g.x.
            const int extra_w = outer.width() - client.width(), extra_h = outer.height() - client.height();
            if (extra_w > 0 || extra_h > 0)
                pf::SetWindowPos(hwnd, pf::HWND{}, g.x - extra_w / 2, g.y - extra_h / 2, g.width + extra_w,
                                 g.height + extra_h, pf::SWP_NOZORDER | pf::SWP_NOACTIVATE);
        }
    }
    {
        // Registered before the view exists, so that a page load the host reports for this label
        // finds its record.
        std::lock_guard lock(mutex_);
        windows_.push_back(record);
    }

    if (config_.host) {
        ViewOptions view;
        view.label = o.label;
        view.page = o.page;
        view.browser_args = o.browser_args;
        view.transparent = o.transparent;
        if (o.background_color) {
            const auto& c = *o.background_color;
            view.background_color = std::array<std::uint8_t, 4>{c.r, c.g, c.b, c.a};
        }
        view.user_data_folder = o.user_data_folder;
        try {
            config_.host->create_view(view, hwnd.value);
        } catch (const std::exception& e) {
            // Destroying the window runs WM_DESTROY, which takes the record off the list and frees
            // the label for another try. The window's event handler receives Destroyed on this
            // path too.
            pf::DestroyWindow(hwnd);
            return std::unexpected("cannot create the web view of window " + o.label + ": " + e.what());
        }
    }

    if (o.always_on_top)
        pf::SetWindowPos(hwnd, pf::HWND_TOPMOST, 0, 0, 0, 0, pf::SWP_NOMOVE | pf::SWP_NOSIZE | pf::SWP_NOACTIVATE);
    if (o.visible) {
        // SW_SHOWNOACTIVATE shows the window and leaves the active window as it is.
        pf::ShowWindow(hwnd, o.focused ? pf::SW_SHOW : pf::SW_SHOWNOACTIVATE);
        if (o.focused) pf::SetForegroundWindow(hwnd);
    }
    return Window(o.label, hwnd, shared_from_this());
}

namespace {

// The smallest outer size of a window with a minimum client size: what lies around its
// client area now comes on top.
pf::POINT min_outer_size(pf::HWND hwnd, int min_width, int min_height) {
    pf::RECT outer, client;
    // With no rectangles to compare, the client minimum itself serves as the outer one.
    if (!pf::GetWindowRect(hwnd, outer) || !pf::GetClientRect(hwnd, client)) return pf::POINT{min_width, min_height};
    return min_track_size(min_width, min_height, outer, client);
}

// Each half is narrowed to 16 signed bits: 0x0014FFF6 gives x = -10 from 0xFFF6 and y = 20 from
// 0x0014.
pf::POINT point_of(pf::LPARAM lp) {
    // Screen coordinates, signed: a monitor left of or above the primary has negative ones.
    return pf::POINT{static_cast<std::int16_t>(lp & 0xFFFF), static_cast<std::int16_t>((lp >> 16) & 0xFFFF)};
}

}  // namespace

// A case that breaks goes on to DefWindowProcW at the end; one that returns replaces the default
// handling. The frame values are those computed when the window was created.
pf::LRESULT AppCore::window_proc(const std::string& label, const FrameRules& frame, pf::HWND hwnd, pf::UINT msg,
                                 pf::WPARAM wp, pf::LPARAM lp) {
    switch (msg) {
    case pf::WM_NCCALCSIZE:
        // lParam starts with the proposed window rectangle either way; what is left of it
        // is the client area. A maximised window fills its work area with its page.
        if (frame.band > 0 && lp != 0 && !pf::IsZoomed(hwnd)) {
            auto* rect = reinterpret_cast<pf::RECT*>(lp);
            *rect = frame_client_rect(*rect, frame.band);
            // Skipping DefWindowProcW keeps the system from taking its own frame widths off the
            // rectangle as well.
            return 0;
        }
        break;
    case pf::WM_NCHITTEST:
        if (frame.band > 0 && !pf::IsZoomed(hwnd)) {
            pf::RECT rc;
            if (pf::GetWindowRect(hwnd, rc)) {
                // HTNOWHERE means that the band does not claim the point, and the default handling
                // decides.
                const pf::LRESULT code = frame_hit_test(rc, point_of(lp), frame.band);
                if (code != pf::HTNOWHERE) return code;
            }
        }
        break;
    case pf::WM_NCPAINT:
        // The band stays unpainted (the window's background); no system frame is drawn.
        if (frame.band > 0) return 0;
        break;
    case pf::WM_NCACTIVATE:
        // -1: the activation changes without the system redrawing a frame into the band.
        if (frame.band > 0) return pf::DefWindowProcW(hwnd, msg, wp, -1);
        break;
    case pf::WM_GETMINMAXINFO:
        if ((frame.min_width > 0 || frame.min_height > 0) && lp != 0) {
            auto* info = reinterpret_cast<pf::MINMAXINFO*>(lp);
            const pf::POINT min = min_outer_size(hwnd, frame.min_width, frame.min_height);
            // Taking the maximum keeps the system's own limit when it is larger: with a limit of
            // 136 and an outer minimum of 412 the result is 412, with a minimum of 100 it stays
            // 136.
            info->ptMinTrackSize.x = std::max(info->ptMinTrackSize.x, min.x);
            info->ptMinTrackSize.y = std::max(info->ptMinTrackSize.y, min.y);
            return 0;
        }
        break;
    case pf::WM_WINDOWPOSCHANGING:
        if ((frame.min_width > 0 || frame.min_height > 0) && lp != 0) {
            auto* pos = reinterpret_cast<pf::WINDOWPOS*>(lp);
            // SetWindowPos passes through here as well, so the minimum also holds for sizes set by
            // code and not just for dragging. With SWP_NOSIZE the system ignores cx and cy, and
            // they are left alone.
            if (!(pos->flags & pf::SWP_NOSIZE)) {
                const pf::POINT min = min_outer_size(hwnd, frame.min_width, frame.min_height);
                pos->cx = std::max<int>(pos->cx, min.x);
                pos->cy = std::max<int>(pos->cy, min.y);
            }
        }
        break;
    case pf::WM_WINDOWPOSCHANGED:
        // The region has a fixed size, and one left from before would cut off a window that has
        // grown. The break matters too: DefWindowProcW derives WM_SIZE and WM_MOVE from this
        // message.
        if (frame.band > 0 && lp != 0 && !(reinterpret_cast<const pf::WINDOWPOS*>(lp)->flags & pf::SWP_NOSIZE))
            region_over_band(hwnd);
        break;
    case pf::WM_ACTIVATE:
        // Only the low word holds the activation state; the high word tells whether the window is
        // minimised.
        window_event(label, hwnd, (wp & 0xFFFF) == pf::WA_INACTIVE ? WindowEvent::Unfocused : WindowEvent::Focused);
        break;
    case pf::WM_DESTROY: {
        std::shared_ptr<WindowRecord> gone;
        {
            std::lock_guard lock(mutex_);
            // Found by handle, and erased under the lock before anyone is told, so a handler that
            // asks for this label no longer finds the window. gone keeps the record and its
            // handler alive for the call, and when shut_down has already cleared the list nothing
            // is reported.
            auto it = std::find_if(windows_.begin(), windows_.end(), [&](const auto& w) { return w->hwnd == hwnd; });
            if (it != windows_.end()) {
                gone = *it;
                windows_.erase(it);
            }
        }
        if (gone) {
            if (config_.host) {
                try {
                    config_.host->close_view(label);
                } catch (...) {}
            }
            if (gone->on_window_event)
                gone->on_window_event(Window(label, hwnd, shared_from_this()), WindowEvent::Destroyed);
        }
        break;
    }
    default: break;
    }
    return pf::DefWindowProcW(hwnd, msg, wp, lp);
}

void AppCore::window_event(const std::string& label, pf::HWND hwnd, WindowEvent event) {
    auto rec = record_of(label);
    // The handle is compared as well, so a window that is not the one registered under this label
    // raises no events.
    if (!rec || rec->hwnd != hwnd || !rec->on_window_event) return;
    rec->on_window_event(Window(label, hwnd, shared_from_this()), event);
}

std::optional<Window> AppCore::get_window(std::string_view label) {
    auto rec = record_of(label);
    if (!rec) return std::nullopt;
    return Window(rec->label, rec->hwnd, shared_from_this());
}

std::vector<Window> AppCore::windows() {
    std::vector<std::shared_ptr<WindowRecord>> records;
    {
        // Copies the records under the lock and builds the result outside it; the result is a
        // snapshot, and a window in it may be destroyed at any time.
        std::lock_guard lock(mutex_);
        records = windows_;
    }
    std::vector<Window> out;
    out.reserve(records.size());
    for (const auto& r : records) out.emplace_back(r->label, r->hwnd, shared_from_this());
    return out;
}

void AppCore::reload_view(std::string_view label) {
    if (!config_.host || label.empty()) return;
    try {
        config_.host->reload_view(std::string(label));
    } catch (...) {}
}

std::expected<std::vector<MonitorInfo>, std::string> AppCore::monitors() { return list_monitors(); }
std::expected<MonitorInfo, std::string> AppCore::primary_monitor() { return primary_monitor_info(); }

// ---- requests and page loads ------------------------------------------------------------

std::shared_ptr<const OffMainRequestHandler> AppCore::off_main_handler() const {
    // The caller gets its own reference, which keeps the handler alive through a request while
    // shut_down resets the member.
    std::lock_guard lock(mutex_);
    return off_main_;
}

Request AppCore::make_request(HostRequest hr) {
    std::weak_ptr<WebViewHost> host = config_.host;
    // The sink copies the label and ids before hr.label is moved out below. It holds the host
    // weakly, so a reply that comes after the host is gone is dropped.
    ReplySink sink = [host, label = hr.label, page = hr.page_id, id = hr.request_id](Reply r) {
        if (auto h = host.lock()) h->reply(label, page, id, std::move(r));
    };
    return Request(std::move(hr.label), hr.command, std::move(hr.body), Responder(hr.command, std::move(sink)),
                   std::move(hr.args));
}

void AppCore::on_host_request(HostRequest request) {
    std::weak_ptr<AppCore> weak = shared_from_this();
    // Task and pool commands start here, on the host's thread: they need nothing of the
    // main thread, and the hop through its loop would be most of their round trip. One
    // that comes while the setup step still runs waits in the loop like the others.
    if (!is_builtin_command(request.command) && setup_done_.load(std::memory_order_acquire)) {
        if (auto fast = off_main_handler()) {
            Request req = make_request(std::move(request));
            OffMain went = OffMain::ToMain;
            {
                // The destructor clears reading_host even when the handler throws; a stale pointer
                // would send a later, unrelated spawn on this thread to the host.
                struct Reading {
                    explicit Reading(WebViewHost* h) { reading_host = h; }
                    ~Reading() { reading_host = nullptr; }
                } reading(config_.host.get());
                // The handler gets the request by reference, so on ToMain it is still here to be
                // passed on. On Taken the reply is the handler's business.
                went = (*fast)(handle(), req);
            }
            if (went == OffMain::Taken) return;
            // Nothing of the main thread is needed to say so.
            if (went == OffMain::NotACommand) {
                // The pending check avoids a second reply when the handler has already answered.
                if (req.responder.pending()) req.responder.reply_error(not_found_text(req.command()));
                return;
            }
            // Shared between the job and this function, so that a request the loop refuses can
            // still be answered here. The plain path below does the same with the HostRequest.
            auto shared = std::make_shared<Request>(std::move(req));
            const bool posted = loop_.post([weak, shared]() mutable {
                if (auto core = weak.lock()) core->handle_request(std::move(*shared));
            });
            if (!posted) shared->responder.reply_error("the application is shutting down");
            return;
        }
    }
    auto shared = std::make_shared<HostRequest>(std::move(request));
    const bool posted = loop_.post([weak, shared]() mutable {
        if (auto core = weak.lock()) core->handle_request(std::move(*shared));
    });
    if (!posted && config_.host) {
        try {
            config_.host->reply(shared->label, shared->page_id, shared->request_id,
                                ReplyError{"the application is shutting down"});
        } catch (...) {}
    }
}

void AppCore::handle_request(HostRequest hr) { handle_request(make_request(std::move(hr))); }

void AppCore::handle_request(Request request) {
    if (is_builtin_command(request.command())) {
        run_builtin(*this, request);
        return;
    }
    // The handler's result says whether it knew the command. An error goes out only when it did
    // not and no reply has been made yet.
    const bool handled = config_.request_handler && config_.request_handler(handle(), request);
    if (!handled && request.responder.pending()) request.responder.reply_error(not_found_text(request.command()));
}

void AppCore::on_host_page_load(const std::string& label, PageLoad kind) {
    std::weak_ptr<AppCore> weak = shared_from_this();
    // The record is looked up on the loop's thread when the job runs, since the window may be gone
    // by then. If the loop refuses the job, the notice is dropped.
    loop_.post([weak, label, kind] {
        auto core = weak.lock();
        if (!core) return;
        auto rec = core->record_of(label);
        if (rec && rec->on_page_load) rec->on_page_load(Window(label, rec->hwnd, core), kind);
    });
}

// ---- tray -------------------------------------------------------------------------------

std::expected<void, std::string> AppCore::create_tray(TrayIconSpec request) {
    // As in build_window, other threads hand the work to the loop and wait; the request is moved
    // out of this frame while it waits.
    if (!is_main_thread()) {
        auto self = shared_from_this();
        std::optional<std::expected<void, std::string>> out;
        auto done = loop_.post_wait([&] { out.emplace(self->create_tray(std::move(request))); });
        if (!done) return std::unexpected("cannot create the tray icon: " + done.error());
        return std::move(*out);
    }
    auto rec = std::make_shared<TrayRecord>();
    rec->id = request.id;
    rec->on_menu = std::move(request.on_menu);
    pf::NotifyIcon icon;
    icon.tip = request.tooltip;
    icon.image = std::move(request.image);
    for (const auto& item : request.menu) {
        if (std::find(rec->item_ids.begin(), rec->item_ids.end(), item.id) != rec->item_ids.end())
            return std::unexpected("tray menu item `" + item.id + "` appears twice");
        rec->item_ids.push_back(item.id);
        // Menu numbers are the position after the push, counted from 1: the third item gets 3 and
        // on_menu reads item_ids[2]. That leaves 0 free to mean no item.
        icon.menu.push_back(pf::TrayMenuItem{static_cast<pf::UINT>(rec->item_ids.size()), item.text, item.enabled});
    }
    {
        std::lock_guard lock(mutex_);
        // The list is checked here and extended only after the icon was added, so a failed add
        // leaves no record and merely uses up a number. The gap between the two is harmless
        // because trays are created on the main thread alone.
        for (const auto& t : trays_)
            if (t->id == request.id)
                return std::unexpected("a tray icon with the id `" + request.id + "` already exists");
        rec->uid = next_tray_uid_++;
    }
    icon.id = rec->uid;
    std::weak_ptr<AppCore> weak = shared_from_this();
    // Once remove_tray has dropped the record, a late menu choice finds nothing and is ignored.
    // While a handler runs, the locked pointer keeps the record alive, so the handler may remove
    // its own tray.
    std::weak_ptr<TrayRecord> weak_rec = rec;
    icon.on_menu = [weak, weak_rec](pf::UINT item) {
        auto core = weak.lock();
        auto r = weak_rec.lock();
        if (!core || !r || item == 0 || item > r->item_ids.size() || !r->on_menu) return;
        r->on_menu(core->handle(), r->item_ids[item - 1]);
    };
    if (!pf::Shell_NotifyIconW(pf::NIM_ADD, icon))
        return std::unexpected("cannot add the tray icon `" + request.id + "`");
    std::lock_guard lock(mutex_);
    trays_.push_back(std::move(rec));
    return {};
}

bool AppCore::remove_tray(std::string_view id) {
    std::shared_ptr<TrayRecord> rec;
    {
        std::lock_guard lock(mutex_);
        auto it = std::find_if(trays_.begin(), trays_.end(), [&](const auto& t) { return t->id == id; });
        if (it == trays_.end()) return false;
        // The record leaves the list first and the icon is deleted outside the lock, so a second
        // call for the same id returns false. False can also mean that the system refused the
        // deletion, with the record gone all the same.
        rec = *it;
        trays_.erase(it);
    }
    pf::NotifyIcon icon;
    icon.id = rec->uid;
    return pf::Shell_NotifyIconW(pf::NIM_DELETE, icon);
}

// ---- opener -----------------------------------------------------------------------------

std::expected<void, std::string> AppCore::open_url(std::string_view url) {
    const std::intptr_t rc = pf::open_address(url);
    // As with ShellExecute, a result above 32 means success and anything lower is an error code.
    if (rc <= 32) return std::unexpected("cannot open " + std::string(url) + " (code " + std::to_string(rc) + ")");
    return {};
}

// ---------------------------------------------------------------------------------------

std::expected<App, std::string> App::build(AppConfig config) {
    if (config.info.identifier.empty() && config.on_second_instance)
        return std::unexpected(std::string("the single-instance rule needs an identifier"));

    std::unique_ptr<InstanceGuard> guard;
    std::string si_error;
    std::shared_ptr<AppCore> core;
    // The core exists before the rule is claimed, so a hand-over that arrives at once is
    // queued for the main loop rather than lost.
    auto exit_code = config.second_launch_exit_code;
    auto on_second = config.on_second_instance;
    SingleInstanceOptions si{config.info.identifier, config.single_instance_timeout};
    SecondLaunch self{config.args, current_working_folder()};
    core = std::make_shared<AppCore>(std::move(config));

    if (on_second) {
        std::weak_ptr<AppCore> weak = core;
        // The callback only posts, so on_second runs on the loop's thread. The core is checked
        // again inside the job, as it may have gone while the job was queued.
        auto claim = claim_single_instance(si, self, [weak, on_second](SecondLaunch launch) {
            auto c = weak.lock();
            if (!c) return;
            auto shared = std::make_shared<SecondLaunch>(std::move(launch));
            c->loop().post([weak, on_second, shared] {
                if (auto c2 = weak.lock()) on_second(c2->handle(), *shared);
            });
        });
        // Any outcome but Primary ends this process, with 0 unless the program supplies a code.
        // The code below relies on exit_process not returning, since it takes over the guard as
        // the primary instance.
        if (claim.outcome != ClaimOutcome::Primary) {
            if (claim.outcome == ClaimOutcome::HandOverFailed)
                base::diag("shell", "single instance: hand-over failed: " + claim.error);
            exit_process(exit_code ? exit_code(claim) : 0);
        }
        guard = std::move(claim.guard);
        // Kept even for the primary instance, so that App::single_instance_error can report it
        // later.
        si_error = claim.error;
    }
    core->single_instance_error = si_error;
    // Requests from the host can come in only after this call sets its callbacks, by which time
    // the claim is settled.
    core->start(std::move(guard));
    return App(std::move(core));
}

App::App(std::shared_ptr<AppCore> core) : core_(std::move(core)) {}
// The source is left with a null core_, so its destructor shuts nothing down.
App::App(App&&) noexcept = default;
App& App::operator=(App&& other) noexcept {
    if (this != &other) {
        // The core held so far is shut down before it is replaced; merely dropping the pointer
        // would skip destroying its windows and removing its trays.
        if (core_) core_->shut_down();
        core_ = std::move(other.core_);
    }
    return *this;
}
App::~App() {
    if (core_) core_->shut_down();
}

// This and the two functions after it need a core, so they must not be called on an App that has
// been moved from.
ShellHandle App::handle() const { return core_->handle(); }

int App::run(RunEventHandler on_event) { return core_->run(on_event); }

const std::string& App::single_instance_error() const { return core_->single_instance_error; }

}  // namespace kelvane::shell
