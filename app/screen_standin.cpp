// The virtual screen of the stand-in desktop: its description, pointer moves and tray
// clicks go to and from the stand-in's control interface.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "app/screen.hpp"
#include "base/diag.hpp"
#include "base/text.hpp"
#include "platform/stand-in/control.hpp"

namespace kelvane::app {

namespace standin = kelvane::platform::standin;

shell::host::ScreenSource make_screen_source() {
    shell::host::ScreenSource s;
    s.describe = [] {
        return standin::describe_screen().dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    };
    s.pointer_move = [](int x, int y) { standin::move_pointer({x, y}); };
    s.input = [](const shell::host::ScreenInput& in) {
        standin::set_input_state({in.left, in.right, in.middle, in.shift, in.ctrl, in.alt});
    };
    s.tray_invoke = [](std::uint32_t icon, std::uint32_t item) { standin::invoke_tray_item(icon, item); };
    s.end_session = [] { standin::end_session(); };
    s.menu_choose = [](std::uint32_t item) { standin::choose_menu_item(item); };
    s.dialog_answer = [](std::optional<std::string> path) { standin::answer_open_dialog(std::move(path)); };
    return s;
}

void watch_screen_changes(const std::weak_ptr<shell::host::BrowserHost>& host) {
    standin::set_change_callback([host] {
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
