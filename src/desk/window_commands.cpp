#include "desk/window_commands.hpp"

#include <memory>

#include <nlohmann/json.hpp>

#include "desk/shell_ops.hpp"
#include "platform/window.hpp"

namespace kelvane::desk {

void desk_open(const DeskIconsSend& send, std::string id) {
    // Opening runs whatever the id names: only what the desktop shows may be opened.
    if (!desktop_item_or_refuse("desk_open", id)) return;
    if (send) send(DeskIconsMsg::Open{std::move(id)});
}

void desk_ready(const DeskIconsSend& send, const shell::Window& window, bool ready) {
    // The set's lock is released before the message goes out.
    if (desk_ready_update(window.label(), ready) && send) send(DeskIconsMsg::Refresh{});
}

void set_hit_regions(const shell::Window& window, HitState& hits, std::vector<command::ArgRect> regions) {
    with_hit_entries(hits, [&](std::map<std::string, HitEntry>& entries) {
        if (auto it = entries.find(window.label()); it != entries.end()) it->second.regions = std::move(regions);
    });
    mark_regions_changed();
}

void set_hit_lock(const shell::Window& window, HitState& hits, bool locked) {
    with_hit_entries(hits, [&](std::map<std::string, HitEntry>& entries) {
        if (auto it = entries.find(window.label()); it != entries.end()) it->second.locked = locked;
    });
    mark_regions_changed();
}

void desk_keyboard(const shell::Window& window, bool on) {
    auto hwnd = window.hwnd();
    if (!hwnd) return;
    using namespace platform;
    const LONG_PTR style = GetWindowLongPtrW(*hwnd, GWL_EXSTYLE);
    const bool no_activate = (style & WS_EX_NOACTIVATE) != 0;
    if (on) {
        if (no_activate) SetWindowLongPtrW(*hwnd, GWL_EXSTYLE, style & ~static_cast<LONG_PTR>(WS_EX_NOACTIVATE));
        SetForegroundWindow(*hwnd);
    } else if (!no_activate) {
        SetWindowLongPtrW(*hwnd, GWL_EXSTYLE, style | static_cast<LONG_PTR>(WS_EX_NOACTIVATE));
    }
}

void register_window_commands(command::CommandTable& table) {
    register_window_commands(table, [](DeskIconsMsg msg) { desk_icons_send(std::move(msg)); });
}

void register_window_commands(command::CommandTable& t, DeskIconsSend send) {
    using namespace command;
    auto s = std::make_shared<const DeskIconsSend>(std::move(send));
    using M = CommandMode;
    t.add("desk_open", M::Main, args(arg::text("id")),
          [s](const CommandContext&, std::string id) { desk_open(*s, std::move(id)); });
    t.add("desk_ready", M::Main, args(arg::window(), arg::boolean("ready")),
          [s](const CommandContext&, shell::Window w, bool ready) { desk_ready(*s, w, ready); });
    t.add("set_hit_regions", M::Main, args(arg::window(), arg::state<HitState>(), arg::rect_list("regions")),
          [](const CommandContext&, shell::Window w, std::shared_ptr<HitState> hits, std::vector<ArgRect> regions) {
              set_hit_regions(w, *hits, std::move(regions));
          });
    t.add("set_hit_lock", M::Main, args(arg::window(), arg::state<HitState>(), arg::boolean("locked")),
          [](const CommandContext&, shell::Window w, std::shared_ptr<HitState> hits, bool locked) {
              set_hit_lock(w, *hits, locked);
          });
    t.add("desk_keyboard", M::Main, args(arg::window(), arg::boolean("on")),
          [](const CommandContext&, shell::Window w, bool on) { desk_keyboard(w, on); });
}

}  // namespace kelvane::desk
