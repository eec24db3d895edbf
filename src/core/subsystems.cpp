#include "core/subsystems.hpp"

#include "bar/subsystem.hpp"
#include "custom/subsystem.hpp"
#include "desk/subsystem.hpp"
#include "media/subsystem.hpp"
#include "monitors/subsystem.hpp"
#include "netlog/subsystem.hpp"
#include "state/settings_reactions.hpp"
#include "usage/subsystem.hpp"

namespace kelvane::core {

// The order of the list decides the order of the command registrars.
std::span<const state::Subsystem* const> subsystems() {
    static const state::Subsystem* const list[] = {
        &state::subsystem(),  &bar::subsystem(),   &desk::subsystem(),   &media::subsystem(), &monitors::subsystem(),
        &netlog::subsystem(), &usage::subsystem(), &custom::subsystem(), &core::subsystem(),
    };
    return list;
}

// The orders below are the program's own: the bars move and pin before anything else
// runs, and the background workers start in the order the program has always started
// them. A subsystem's reaction or starter runs only once its name is here.
std::span<const std::string> reaction_order() {
    static const std::string names[] = {
        "custom_items",    // custom
        "bar_metrics",     // bar
        "claude",          // usage
        "autostart",       // core
        "desk_icons",      // desk
        "music_blocked",   // media: the music widget's blocked list,
        "music_device",    // media: then its device
        "bar_modes",       // bar
        "float_monitors",  // desk
    };
    return names;
}

std::span<const std::string> start_order(state::StartStage stage) {
    static const std::string after_bar_modes[] = {
        "bar_autohide_thread",  // bar
        "sticky_hook_thread",   // bar
    };
    static const std::string after_desktop_icons[] = {
        "recycle_bin_watch",  // desk
    };
    static const std::string background[] = {
        "hit_test_loop",        // desk
        "stats_thread",         // monitors
        "scripts",              // custom
        "volume_thread",        // media: the default output device first,
        "music_volume_thread",  // media: then the music device
        "media_thread",         // media
        "cover_watch",          // desk
        "spotify_status",       // media
        "claude",               // usage
        "bar_css",              // state
        "codex_usage_loop",     // usage
        "opencode_usage_loop",  // usage
        "custom_commands",      // custom
        "vpn_thread",           // monitors
        "autostart",            // core
        "update_worker",        // core
        "procs_thread",         // monitors
    };
    switch (stage) {
    case state::StartStage::AfterBarModes: return after_bar_modes;
    case state::StartStage::AfterDesktopIcons: return after_desktop_icons;
    case state::StartStage::Background: return background;
    }
    return {};
}

std::expected<void, std::string> check_orders(std::span<const state::Subsystem* const> list) {
    std::string errors;
    auto note = [&](const std::string& e) { errors += (errors.empty() ? "" : "; ") + e; };
    if (auto r = state::ordered_reactions(list, reaction_order()); !r) note(r.error());
    for (auto stage :
         {state::StartStage::AfterBarModes, state::StartStage::AfterDesktopIcons, state::StartStage::Background})
        if (auto s = state::ordered_starters(list, stage, start_order(stage)); !s) note(s.error());
    if (!errors.empty()) return std::unexpected(errors);
    return {};
}

std::vector<command::CommandRegistrar> subsystem_commands() {
    std::vector<command::CommandRegistrar> registrars;
    for (const state::Subsystem* s : subsystems())
        if (s->register_commands) registrars.push_back(s->register_commands);
    return registrars;
}

std::expected<void, std::string> install_settings_reactions() {
    if (auto checked = check_orders(subsystems()); !checked) return checked;
    state::set_settings_reactions(*state::ordered_reactions(subsystems(), reaction_order()));
    return {};
}

void start_stage(const shell::ShellHandle& app, state::StartStage stage) {
    // Checked at the start of the setup step, so an error cannot come up here.
    auto starters = state::ordered_starters(subsystems(), stage, start_order(stage));
    if (!starters) return;
    for (const state::Starter& starter : *starters) starter.start(app);
}

}  // namespace kelvane::core
