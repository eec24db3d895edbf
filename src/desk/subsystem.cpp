// How the desktop joins the program (state/subsystem.hpp).
#include "desk/desk_commands.hpp"
#include "desk/desk_icons.hpp"
#include "desk/desk_windows.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/item_icon_commands.hpp"
#include "desk/layout_commands.hpp"
#include "desk/shell_commands.hpp"
#include "desk/surface.hpp"
#include "desk/threads.hpp"
#include "state/settings_reactions.hpp"

namespace kelvane::desk {

namespace {

void register_commands(command::CommandTable& table) {
    register_desk_layout_commands(table);
    register_desk_surface_commands(table);
    register_item_icon_commands(table);
    register_desk_commands(table);
    register_desk_shell_commands(table);
}

}  // namespace

const state::Subsystem& subsystem() {
    static const state::Subsystem s{
        .name = "desk",
        .register_commands = &register_commands,
        .settings_reactions =
            {
                state::desk_icons_changed([](bool on) { set_desk_icons_enabled(on); },
                                          [] { desk_icons_send(DeskIconsMsg::Refresh{}); }),
                state::float_monitors_changed(
                    [](const state::Settings& settings) { return float_monitor_keys(settings); },
                    [](const shell::ShellHandle& app, const std::vector<std::string>& keys) {
                        (void)ensure_float_windows(app, keys);
                    }),
            },
        .starters =
            {
                state::thread_starter(state::StartStage::AfterDesktopIcons, 10, "recycle_bin_watch",
                                      [](shell::ShellHandle app) { recycle_bin_watch(app); }),
                state::thread_starter(state::StartStage::Background, 10, "hit_test_loop",
                                      [](shell::ShellHandle app) { hit_test_loop(app); }),
                state::thread_starter(state::StartStage::Background, 60, "cover_watch",
                                      [](shell::ShellHandle app) { cover_watch(app); }),
            },
    };
    return s;
}

}  // namespace kelvane::desk
