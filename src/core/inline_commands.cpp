#include "core/inline_commands.hpp"

#include <nlohmann/json.hpp>

#include "media/volume.hpp"
#include "platform/window.hpp"

namespace kelvane::core {

InlineServices default_inline_services() {
    InlineServices s;
    s.desk_icons_send = [](desk::DeskIconsMsg msg) { desk::desk_icons_send(std::move(msg)); };
    s.toggle_mute = [](bool music) { media::volume_send(music, {media::VolumeCommand::Kind::ToggleMute}); };
    return s;
}

void desk_open(const InlineServices& s, std::string id) {
    if (s.desk_icons_send) s.desk_icons_send(desk::DeskIconsMsg::Open{std::move(id)});
}

void desk_ready(const InlineServices& s, const shell::Window& window, bool ready) {
    // The set's lock is released before the message goes out.
    if (desk::desk_ready_update(window.label(), ready) && s.desk_icons_send)
        s.desk_icons_send(desk::DeskIconsMsg::Refresh{});
}

void set_hit_regions(const shell::Window& window, desk::HitState& hits, std::vector<ArgRect> regions) {
    desk::with_hit_entries(hits, [&](std::map<std::string, desk::HitEntry>& entries) {
        if (auto it = entries.find(window.label()); it != entries.end()) it->second.regions = std::move(regions);
    });
    desk::mark_regions_changed();
}

void set_hit_lock(const shell::Window& window, desk::HitState& hits, bool locked) {
    desk::with_hit_entries(hits, [&](std::map<std::string, desk::HitEntry>& entries) {
        if (auto it = entries.find(window.label()); it != entries.end()) it->second.locked = locked;
    });
    desk::mark_regions_changed();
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

void volume_toggle_mute(const InlineServices& s, std::optional<bool> music) {
    if (s.toggle_mute) s.toggle_mute(music.value_or(false));
}

void register_inline_commands(CommandTable& table) { register_inline_commands(table, default_inline_services()); }

void register_inline_commands(CommandTable& t, InlineServices services) {
    auto s = std::make_shared<const InlineServices>(std::move(services));
    using M = CommandMode;
    t.add("desk_open", M::Main, args(arg::text("id")),
          [s](const CommandContext&, std::string id) { desk_open(*s, std::move(id)); });
    t.add("desk_ready", M::Main, args(arg::window(), arg::boolean("ready")),
          [s](const CommandContext&, shell::Window w, bool ready) { desk_ready(*s, w, ready); });
    t.add("set_hit_regions", M::Main, args(arg::window(), arg::state<desk::HitState>(), arg::rect_list("regions")),
          [](const CommandContext&, shell::Window w, std::shared_ptr<desk::HitState> hits,
             std::vector<ArgRect> regions) { set_hit_regions(w, *hits, std::move(regions)); });
    t.add("set_hit_lock", M::Main, args(arg::window(), arg::state<desk::HitState>(), arg::boolean("locked")),
          [](const CommandContext&, shell::Window w, std::shared_ptr<desk::HitState> hits, bool locked) {
              set_hit_lock(w, *hits, locked);
          });
    t.add("desk_keyboard", M::Main, args(arg::window(), arg::boolean("on")),
          [](const CommandContext&, shell::Window w, bool on) { desk_keyboard(w, on); });
    t.add("volume_toggle_mute", M::Main, args(arg::opt_bool("music")),
          [s](const CommandContext&, std::optional<bool> music) { volume_toggle_mute(*s, music); });
}

}  // namespace kelvane::core
