#include "core/subsystems.hpp"

#include "state/settings_reactions.hpp"

// Each subsystem's descriptor, defined in its folder's subsystem.cpp. The list below is the
// only caller, so the declarations live here rather than in a header per folder.
namespace kelvane {
namespace bar {
const state::Subsystem& subsystem();
}
namespace custom {
const state::Subsystem& subsystem();
}
namespace desk {
const state::Subsystem& subsystem();
}
namespace media {
const state::Subsystem& subsystem();
}
namespace monitors {
const state::Subsystem& subsystem();
}
namespace netlog {
const state::Subsystem& subsystem();
}
namespace usage {
const state::Subsystem& subsystem();
}
}  // namespace kelvane

namespace kelvane::core {

// The order of the list decides the order of the command registrars and breaks ties of
// rank; the ranks in the descriptors decide when reactions and starters run:
//
//   settings reactions: custom items (custom), bar metrics (bar), claude (usage), autostart (core),
//     desktop icons (desk), bar modes (bar), float monitors (desk)
//   after the bar modes: bar_autohide_thread, sticky_hook_thread (bar)
//   after the desktop icons: recycle_bin_watch (desk)
//   in the background: hit_test_loop (desk), stats_thread (monitors), scripts (custom),
//     volume_thread, music_volume_thread, media_thread (media), cover_watch (desk),
//     spotify_status (media), claude (usage), bar_css (state), codex_usage_loop,
//     opencode_usage_loop (usage), custom_commands (custom), vpn_thread (monitors), autostart,
//     update_worker (core), procs_thread (monitors)
std::span<const state::Subsystem* const> subsystems() {
    static const state::Subsystem* const list[] = {
        &state::subsystem(),  &bar::subsystem(),   &desk::subsystem(),   &media::subsystem(),
        &monitors::subsystem(), &netlog::subsystem(), &usage::subsystem(), &custom::subsystem(),
        &core::subsystem(),
    };
    return list;
}

std::vector<command::CommandRegistrar> subsystem_commands() {
    std::vector<command::CommandRegistrar> registrars;
    for (const state::Subsystem* s : subsystems())
        if (s->register_commands) registrars.push_back(s->register_commands);
    return registrars;
}

void install_settings_reactions() { state::set_settings_reactions(state::settings_reactions_of(subsystems())); }

void start_stage(const shell::ShellHandle& app, state::StartStage stage) {
    for (const state::Starter& starter : state::starters_of(subsystems(), stage)) starter.start(app);
}

std::vector<std::string> start_order(state::StartStage stage) {
    std::vector<std::string> names;
    for (const state::Starter& starter : state::starters_of(subsystems(), stage)) names.push_back(starter.name);
    return names;
}

}  // namespace kelvane::core
