// How the desktop joins the program (state/subsystem.hpp).
#include "desk/subsystem.hpp"

#include <memory>

#include "desk/cover.hpp"
#include "desk/desk_commands.hpp"
#include "desk/desk_icons.hpp"
#include "desk/desk_windows.hpp"
#include "desk/explorer_icons.hpp"
#include "desk/hit_test.hpp"
#include "desk/item_icon_commands.hpp"
#include "desk/layout_commands.hpp"
#include "desk/recycle_bin.hpp"
#include "desk/shell_commands.hpp"
#include "desk/surface.hpp"
#include "desk/window_commands.hpp"
#include "state/hub.hpp"
#include "state/settings.hpp"

namespace kelvane::desk {

namespace {

// Fills the one table from six registration functions in turn. The descriptor stores only this
// function's address, so no command is registered until the descriptor's user calls it.
void register_commands(command::CommandTable& table) {
    register_window_commands(table);
    register_desk_layout_commands(table);
    register_desk_surface_commands(table);
    register_item_icon_commands(table);
    register_desk_commands(table);
    register_desk_shell_commands(table);
}

}  // namespace

// The result is a name, a test of old against new settings, and the action to run. Both callbacks
// are moved into the action, so the reaction owns them and can outlive this call; whatever they
// capture must live as long. An empty callback is skipped, but the topic is still published.
state::SettingsReaction desk_icons_reaction(std::function<void(bool on)> set_enabled, std::function<void()> refresh) {
    return {"desk_icons",
            [](const state::Settings& old, const state::Settings& now) { return old.desk_icons != now.desk_icons; },
            [set_enabled = std::move(set_enabled), refresh = std::move(refresh)](
                const shell::ShellHandle& app, const state::Settings&, const state::Settings& now) {
                if (set_enabled) set_enabled(now.desk_icons);
                state::hub_publish_bool(app, "desk-icons-on", now.desk_icons);
                if (refresh) refresh();
            }};
}

// The test and the action both need the two callbacks, so they share one immutable copy, which
// lives as long as either lambda does. The action computes the keys before it posts to the main
// thread, so the posted job carries its own key list, `ensure` and app handle and holds no
// reference to the settings. The action doesn't check for empty callbacks itself: it relies on the
// test having answered true first.
state::SettingsReaction float_monitors_reaction(FloatKeys keys, EnsureFloats ensure) {
    struct Calls {
        FloatKeys keys;
        EnsureFloats ensure;
    };
    auto shared = std::make_shared<const Calls>(Calls{std::move(keys), std::move(ensure)});
    return {"float_monitors",
            [shared](const state::Settings& old, const state::Settings& now) {
                // Empty callbacks are ruled out first, because calling an empty std::function
                // throws. The key lists compare element by element, so order counts: {a, b}
                // against {b, a} is a change.
                return shared->keys && shared->ensure && shared->keys(now) != shared->keys(old);
            },
            // Windows are made on the main thread.
            [shared](const shell::ShellHandle& app, const state::Settings&, const state::Settings& now) {
                (void)app.run_on_main([ensure = shared->ensure, app, keys = shared->keys(now)] { ensure(app, keys); });
            }};
}

// Built on the first call and kept until the program exits, so every caller gets a reference to
// the same descriptor. This is where the reactions get their real callbacks; building it starts no
// thread, it only records the starters with their stages.
const state::Subsystem& subsystem() {
    static const state::Subsystem s{
        .name = "desk",
        .register_commands = &register_commands,
        .settings_reactions =
            {
                desk_icons_reaction([](bool on) { set_desk_icons_enabled(on); },
                                    [] { desk_icons_send(DeskIconsMsg::Refresh{}); }),
                float_monitors_reaction(&float_monitor_keys,
                                        [](const shell::ShellHandle& app, const std::vector<std::string>& keys) {
                                            (void)ensure_float_windows(app, keys);
                                        }),
            },
        .starters =
            {
                state::thread_starter(state::StartStage::AfterDesktopIcons, "recycle_bin_watch",
                                      [](shell::ShellHandle app) { recycle_bin_watch(app); }),
                state::thread_starter(state::StartStage::Background, "hit_test_loop",
                                      [](shell::ShellHandle app) { hit_test_loop(app); }),
                state::thread_starter(state::StartStage::Background, "cover_watch",
                                      [](shell::ShellHandle app) { cover_watch(app); }),
            },
    };
    return s;
}

}  // namespace kelvane::desk
