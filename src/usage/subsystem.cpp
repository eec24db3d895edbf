// How the AI-usage widgets join the program (state/subsystem.hpp).
#include "state/settings_reactions.hpp"
#include "usage/claude_commands.hpp"
#include "usage/claude_poller.hpp"
#include "usage/codex_usage.hpp"
#include "usage/opencode_usage.hpp"

namespace kelvane::usage {

const state::Subsystem& subsystem() {
    using state::StartStage;
    static const state::Subsystem s{
        .name = "usage",
        .register_commands = &register_claude_commands,
        .settings_reactions = {state::claude_changed([](bool fetch_now) { claude_kick(fetch_now); })},
        .starters =
            {
                {StartStage::Background, 80, "claude", [](const shell::ShellHandle& app) { claude_start(app); }},
                state::thread_starter(StartStage::Background, 100, "codex_usage_loop",
                                      [](shell::ShellHandle app) { codex_usage_loop(app); }),
                state::thread_starter(StartStage::Background, 110, "opencode_usage_loop",
                                      [](shell::ShellHandle app) { opencode_usage_loop(app); }),
            },
    };
    return s;
}

}  // namespace kelvane::usage
