// The virtual screen of the stand-in desktop: its description, pointer moves and tray
// clicks go to and from the stand-in's control interface.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/screen.hpp"
#include "base/diag.hpp"
#include "base/text.hpp"
#include "platform/stand-in/admin_control.hpp"
#include "platform/stand-in/audio_control.hpp"
#include "platform/stand-in/control.hpp"

namespace kelvane::app {

namespace standin = kelvane::platform::standin;

shell::host::ScreenSource make_screen_source() {
    shell::host::ScreenSource s;
    s.describe = [] {
        nlohmann::json d = standin::describe_screen();
        // The players and the outputs, for the screen's sound panel.
        d["audio"] = standin::audio_fixture();
        d["media"] = standin::media_fixture();
        return d.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    // {"player": id, "action": "play_pause"} or {"output": id, "level": 0..1, "muted": bool}
    s.sound = [](std::string_view text) {
        auto j = nlohmann::json::parse(text, nullptr, false);
        if (!j.is_object()) return;
        if (auto p = j.find("player"); p != j.end() && p->is_string() && j.value("action", "") == "play_pause") {
            standin::press_player_play_pause(p->get<std::string>());
        } else if (auto o = j.find("output"); o != j.end() && o->is_string()) {
            std::optional<double> level;
            std::optional<bool> muted;
            if (auto l = j.find("level"); l != j.end() && l->is_number()) level = l->get<double>();
            if (auto m = j.find("muted"); m != j.end() && m->is_boolean()) muted = m->get<bool>();
            standin::set_endpoint_volume(o->get<std::string>(), level, muted);
        }
    };
    s.pointer_move = [](int x, int y) { standin::move_pointer({x, y}); };
    s.input = [](const shell::host::ScreenInput& in) {
        standin::set_input_state({in.left, in.right, in.middle, in.shift, in.ctrl, in.alt});
    };
    s.tray_invoke = [](std::uint32_t icon, std::uint32_t item) { standin::invoke_tray_item(icon, item); };
    s.end_session = [] { standin::end_session(); };
    s.menu_choose = [](std::uint32_t item) { standin::choose_menu_item(item); };
    s.dialog_answer = [](std::optional<std::string> path) { standin::answer_open_dialog(std::move(path)); };
    s.consent_answer = [](std::uint64_t id, bool yes) { standin::answer_consent(id, yes); };
    return s;
}

void watch_screen_changes(const std::weak_ptr<shell::host::BrowserHost>& host) {
    standin::set_change_callback([host] {
        if (auto h = host.lock()) h->screen_changed();
    });
    standin::set_audio_change_callback([host] {
        if (auto h = host.lock()) h->screen_changed();
    });
}

void publish_screen_address(const shell::host::BrowserHost& host) {
    // screen-url in the stand-in root, readable by this user only from its first byte on:
    // the address carries the run key, so it never goes to the error stream.
    const auto path = base::path_from_utf8(standin::sim_root()) / "screen-url";
    if (!host.write_screen_address(base::path_to_utf8(path))) {
        base::diag("host", "cannot write " + base::path_to_utf8(path));
        return;
    }
    base::diag("host", "virtual screen address in " + base::path_to_utf8(path));
}

}  // namespace kelvane::app
