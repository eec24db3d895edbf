// How the desktop joins the program (state/subsystem.hpp).
#include "desk/desk_icons.hpp"
#include "desk/desk_windows.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/threads.hpp"
#include "state/settings_reactions.hpp"

namespace kelvane::desk {

const state::Subsystem& subsystem() {
    static const state::Subsystem s{
        .name = "desk",
        .register_commands = nullptr,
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
