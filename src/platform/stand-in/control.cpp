// The stand-in's control interface and the picture of the screen for the virtual screen.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/detail/utf.hpp"
#include "platform/hooks.hpp"
#include "platform/stand-in/control.hpp"
#include "platform/stand-in/model.hpp"

namespace kelvane::platform::standin {

using detail::Tx;
using detail::Win;
using nlohmann::json;

namespace detail {
POINT clamp_to_monitors(const Model& md, POINT pt);
}

namespace {

json rect_json(const RECT& r) { return json::array({r.left, r.top, r.right, r.bottom}); }

RECT virtual_rect(const detail::Model& md) {
    if (md.monitors.empty()) return RECT{};
    RECT r = md.monitors.front().cfg.rect;
    for (const auto& m : md.monitors) {
        r.left = std::min(r.left, m.cfg.rect.left);
        r.top = std::min(r.top, m.cfg.rect.top);
        r.right = std::max(r.right, m.cfg.rect.right);
        r.bottom = std::max(r.bottom, m.cfg.rect.bottom);
    }
    return r;
}

// After a display change Explorer's windows follow the new monitors (same handles for the
// desktop and the main taskbar, new secondary taskbars).
void refresh_explorer_windows(Tx& tx) {
    auto& md = tx.md;
    if (!md.explorer_running) return;
    std::vector<HWND> secondary;
    for (HWND h : md.zorder) {
        Win* w = md.find(h);
        if (!w || !w->explorer) continue;
        if (w->cls == "Progman") {
            w->rect = virtual_rect(md);
            std::vector<HWND> stack = w->children;
            while (!stack.empty()) {
                HWND c = stack.back();
                stack.pop_back();
                if (Win* cw = md.find(c)) {
                    cw->rect = w->rect;
                    stack.insert(stack.end(), cw->children.begin(), cw->children.end());
                }
            }
        } else if (w->cls == "Shell_TrayWnd") {
            for (const auto& m : md.monitors) {
                if (!m.cfg.primary) continue;
                w->rect = detail::taskbar_rect(m.cfg);
                w->visible = m.cfg.taskbar != TaskbarEdge::None;
            }
        } else if (w->cls == "Shell_SecondaryTrayWnd") {
            secondary.push_back(h);
        }
    }
    for (HWND h : secondary) destroy_window_locked(tx, h);
    for (const auto& m : md.monitors) {
        if (m.cfg.primary || m.cfg.taskbar == TaskbarEdge::None) continue;
        Win tray;
        tray.cls = "Shell_SecondaryTrayWnd";
        tray.rect = detail::taskbar_rect(m.cfg);
        tray.visible = true;
        tray.topmost = true;
        tray.ex_style = WS_EX_TOOLWINDOW;
        tray.explorer = true;
        tray.pid = md.explorer_pid;
        tray.tid = md.explorer_pid + 1;
        create_window_locked(tx, tray, true);
    }
}

UINT registered_message(Tx& tx, const std::string& name) {
    auto key = platform::detail::ascii_lower(name);
    auto& map = tx.md.registered_messages;
    auto it = map.find(key);
    if (it != map.end()) return it->second;
    UINT id = tx.md.next_message++;
    map.emplace(key, id);
    return id;
}

void displays_changed(Tx& tx, std::vector<MonitorConfig> list, bool persist, const std::vector<RECT>& before) {
    auto& md = tx.md;
    detail::apply_monitor_list(tx, std::move(list));
    if (persist) detail::save_monitors(tx);
    refresh_explorer_windows(tx);
    md.pointer = detail::clamp_to_monitors(md, md.pointer);
    LPARAM size = 0;
    for (const auto& m : md.monitors)
        if (m.cfg.primary)
            size = static_cast<LPARAM>((static_cast<DWORD>(m.cfg.rect.height()) << 16) |
                                       (static_cast<DWORD>(m.cfg.rect.width()) & 0xFFFF));
    post_to_own_top_levels(tx, WM_DISPLAYCHANGE, 32, size);
    const auto bars = detail::read_appbars(md);
    for (const auto& b : bars.bars)
        if (b.pid == md.self_pid) post_window_message(tx, HWND{b.hwnd}, b.callback, ABN_POSCHANGED, 0);
    detail::after_work_area_change(tx, before);
    detail::update_fullscreen(tx);
    tx.touch();
}

}  // namespace

std::string sim_root() {
    Tx tx;
    return tx.md.root;
}

void reset(bool clear_files) {
    Tx tx;
    detail::reset_locked(tx, clear_files);
}

std::vector<MonitorConfig> monitor_configs() {
    Tx tx;
    std::vector<MonitorConfig> out;
    for (const auto& m : tx.md.monitors) out.push_back(m.cfg);
    return out;
}

void set_monitors(const std::vector<MonitorConfig>& monitors, bool persist) {
    Tx tx;
    const auto before = work_areas(tx);
    displays_changed(tx, monitors.empty() ? std::vector<MonitorConfig>{MonitorConfig{}} : monitors, persist, before);
}

void add_monitor(const MonitorConfig& monitor, bool persist) {
    Tx tx;
    const auto before = work_areas(tx);
    std::vector<MonitorConfig> list;
    for (const auto& m : tx.md.monitors) list.push_back(m.cfg);
    list.push_back(monitor);
    displays_changed(tx, std::move(list), persist, before);
}

bool remove_monitor(std::size_t index, bool persist) {
    Tx tx;
    if (index >= tx.md.monitors.size() || tx.md.monitors.size() == 1) return false;
    const auto before = work_areas(tx);
    std::vector<MonitorConfig> list;
    for (std::size_t i = 0; i < tx.md.monitors.size(); ++i)
        if (i != index) list.push_back(tx.md.monitors[i].cfg);
    if (tx.md.monitors[index].cfg.primary) list.front().primary = true;
    displays_changed(tx, std::move(list), persist, before);
    return true;
}

void move_pointer(POINT pt) {
    POINT p;
    {
        Tx tx;
        p = detail::clamp_to_monitors(tx.md, pt);
        if (p == tx.md.pointer) return;
    }
    // Low-level mouse hooks see the move first and may swallow it.
    if (detail::run_mouse_hooks(p)) return;
    Tx tx;
    if (p != tx.md.pointer) tx.touch();
    tx.md.pointer = p;
    detail::follow_size_move(tx);
}

HWND add_foreign_window(const ForeignWindow& fw) {
    Tx tx;
    Win w;
    w.cls = fw.class_name;
    w.title = fw.title;
    w.rect = fw.rect;
    w.restore_rect = fw.rect;
    w.pid = fw.pid;
    w.tid = fw.pid + 1;
    w.ex_style = fw.ex_style & ~WS_EX_TOPMOST;
    w.topmost = fw.topmost || (fw.ex_style & WS_EX_TOPMOST);
    w.visible = fw.visible;
    w.minimised = fw.minimised;
    w.cloaked = fw.cloaked;
    w.parent = fw.parent;
    w.owner = fw.owner;
    if (fw.pid != tx.md.self_pid) tx.md.procs[fw.pid] = detail::ForeignProc{fw.exe, fw.protected_process};
    HWND h = create_window_locked(tx, std::move(w), true);
    detail::update_fullscreen(tx);
    return h;
}

namespace {
HWND add_covering(std::size_t monitor_index, const std::string& title, const std::string& exe, DWORD pid, bool full) {
    Tx tx;
    auto& md = tx.md;
    if (monitor_index >= md.monitors.size()) return HWND{};
    const auto wa = work_areas(tx);
    Win w;
    w.cls = full ? "FullScreenAppWindow" : "AppWindow";
    w.title = title;
    w.rect = full ? md.monitors[monitor_index].cfg.rect : wa[monitor_index];
    w.restore_rect = w.rect;
    w.maximised = !full;
    w.pid = pid;
    w.tid = pid + 1;
    w.visible = true;
    md.procs[pid] = detail::ForeignProc{exe, false};
    HWND h = create_window_locked(tx, std::move(w), true);
    set_foreground_locked(tx, h);
    return h;
}
}  // namespace

HWND add_maximised_window(std::size_t monitor_index, const std::string& title, const std::string& exe, DWORD pid) {
    return add_covering(monitor_index, title, exe, pid, false);
}

HWND add_fullscreen_window(std::size_t monitor_index, const std::string& title, const std::string& exe, DWORD pid) {
    return add_covering(monitor_index, title, exe, pid, true);
}

bool modify_window(HWND hwnd, const WindowPatch& patch) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    if (!w) return false;
    if (patch.rect) {
        w->rect = *patch.rect;
        w->maximised = false;
    }
    if (patch.visible) w->visible = *patch.visible;
    if (patch.minimised) w->minimised = *patch.minimised;
    if (patch.cloaked) w->cloaked = *patch.cloaked;
    if (patch.ex_style) {
        w->ex_style = *patch.ex_style & ~WS_EX_TOPMOST;
        if (!(w->ex_style & WS_EX_LAYERED)) w->layered_set = false;
    }
    tx.touch();
    if (patch.title) {
        w->title = *patch.title;
        fire_winevent(tx, EVENT_OBJECT_NAMECHANGE, hwnd);
    }
    if (tx.md.foreground == hwnd) foreground_fallback(tx);
    detail::update_fullscreen(tx);
    return true;
}

bool remove_window(HWND hwnd) {
    Tx tx;
    if (!tx.md.find(hwnd)) return false;
    destroy_window_locked(tx, hwnd);
    detail::update_fullscreen(tx);
    return true;
}

bool set_foreground(HWND hwnd) {
    Tx tx;
    Win* w = tx.md.find(hwnd);
    while (w && w->parent) w = tx.md.find(w->parent);
    if (!w || !w->visible) return false;
    if (w->minimised) {
        w->minimised = false;
        tx.touch();
    }
    set_foreground_locked(tx, w->h);
    return true;
}

void restart_explorer() {
    Tx tx;
    stop_explorer_locked(tx);
    start_explorer_locked(tx);
    const UINT id = registered_message(tx, "TaskbarCreated");
    post_to_own_top_levels(tx, id, 0, 0);
}

void stop_explorer() {
    Tx tx;
    stop_explorer_locked(tx);
}

void start_explorer() {
    Tx tx;
    start_explorer_locked(tx);
}

bool explorer_running() {
    Tx tx;
    return tx.md.explorer_running;
}

std::vector<RecordedCall> recorded_calls() {
    Tx tx;
    return tx.md.calls;
}

void clear_recorded_calls() {
    Tx tx;
    tx.md.calls.clear();
}

void record_call(std::string name, std::vector<std::string> args) {
    Tx tx;
    record_call_locked(tx, std::move(name), std::move(args), true);
}

bool invoke_tray_item(UINT icon_id, UINT item_id) {
    Tx tx;
    auto it = tx.md.tray.find(icon_id);
    if (it == tx.md.tray.end()) return false;
    const auto& icon = it->second.icon;
    auto item =
        std::find_if(icon.menu.begin(), icon.menu.end(), [&](const TrayMenuItem& m) { return m.id == item_id; });
    if (item == icon.menu.end() || !item->enabled || !icon.on_menu) return false;
    tx.enqueue(it->second.tid, [cb = icon.on_menu, item_id] { cb(item_id); });
    return true;
}

namespace {
// The entries of a file window's folder by name, that the screen draws for dragging.
json folder_files(const std::string& folder) {
    namespace fs = std::filesystem;
    std::vector<std::string> names;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        names.push_back(it->path().filename().string());
    std::sort(names.begin(), names.end());
    json files = json::array();
    for (const auto& n : names) files.push_back({{"name", n}, {"path", (fs::path(folder) / n).string()}});
    return files;
}
}  // namespace

json describe_screen() {
    Tx tx;
    auto& md = tx.md;
    const auto wa = work_areas(tx);
    json monitors = json::array();
    for (std::size_t i = 0; i < md.monitors.size(); ++i) {
        const auto& m = md.monitors[i];
        monitors.push_back({{"index", i},
                            {"handle", m.h.value},
                            {"name", m.cfg.name},
                            {"rect", rect_json(m.cfg.rect)},
                            {"work", rect_json(wa[i])},
                            {"scale", m.cfg.scale},
                            {"dpi", static_cast<int>(96.0 * m.cfg.scale + 0.5)},
                            {"primary", m.cfg.primary}});
    }
    json windows = json::array();
    for (HWND h : md.zorder) {
        const Win* w = md.find(h);
        if (!w) continue;
        json region = nullptr;
        if (w->region) {
            region = json::array();
            for (const auto& p : *w->region)
                region.push_back({{"rect", rect_json(p.rc)},
                                  {"ellipse_width", p.ellipse_width},
                                  {"ellipse_height", p.ellipse_height}});
        }
        windows.push_back(
            {{"handle", h.value},
             {"class", w->cls},
             {"title", w->title},
             {"rect", rect_json(w->rect)},
             {"visible", w->visible},
             {"minimised", w->minimised},
             {"maximised", w->maximised},
             {"ex_style", w->ex_style | (w->topmost ? WS_EX_TOPMOST : 0)},
             {"topmost", w->topmost},
             {"pid", w->pid},
             {"own", w->own},
             {"foreground", md.foreground == h},
             {"layered_alpha", (w->ex_style & WS_EX_LAYERED) && w->layered_set && (w->lwa_flags & LWA_ALPHA)
                                   ? json(w->alpha)
                                   : json(nullptr)},
             {"region", region},
             {"owner", w->owner.value}});
        if (!w->folder.empty()) windows.back()["files"] = folder_files(w->folder);
    }
    json appbars = json::array();
    for (const auto& b : detail::read_appbars(md).bars)
        appbars.push_back({{"handle", b.hwnd},
                           {"pid", b.pid},
                           {"edge", b.edge ? json(*b.edge) : json(nullptr)},
                           {"rect", b.rect ? rect_json(*b.rect) : json(nullptr)},
                           {"callback", b.callback}});
    json tray = json::array();
    for (const auto& [id, e] : md.tray) {
        json menu = json::array();
        for (const auto& item : e.icon.menu)
            menu.push_back({{"id", item.id}, {"text", item.text}, {"enabled", item.enabled}});
        tray.push_back({{"id", id}, {"tip", e.icon.tip}, {"has_image", !e.icon.image.empty()}, {"menu", menu}});
    }
    json menu = nullptr;
    if (md.tracked_menu && !md.tracked_menu->answer) {
        json items = json::array();
        if (auto it = md.menus.find(md.tracked_menu->menu); it != md.menus.end())
            for (const auto& e : it->second) items.push_back({{"id", e.id}, {"text", e.text}});
        menu = {{"x", md.tracked_menu->pt.x}, {"y", md.tracked_menu->pt.y}, {"items", items}};
    }
    json dialog = nullptr;
    if (md.open_dialog && !md.open_dialog->answered) {
        json filters = json::array();
        for (const auto& [name, spec] : md.open_dialog->filters) filters.push_back({{"name", name}, {"spec", spec}});
        dialog = {{"title", md.open_dialog->title}, {"filters", filters}};
    }
    json consent = nullptr;
    for (const auto& c : md.consents)
        if (!c.answer) {
            consent = {{"id", c.id}, {"program", c.program}, {"parameters", c.parameters}};
            break;
        }
    return json{{"monitors", monitors},
                {"windows", windows},
                {"appbars", appbars},
                {"tray", tray},
                {"menu", menu},
                {"dialog", dialog},
                {"consent", consent},
                {"pointer", {{"x", md.pointer.x}, {"y", md.pointer.y}}},
                {"foreground", md.foreground.value},
                {"explorer_running", md.explorer_running},
                {"change", md.change}};
}

std::uint64_t change_counter() {
    Tx tx;
    return tx.md.change;
}

void set_change_callback(std::function<void()> callback) {
    Tx tx;
    tx.md.change_cb = callback ? std::make_shared<std::function<void()>>(std::move(callback)) : nullptr;
}

}  // namespace kelvane::platform::standin
