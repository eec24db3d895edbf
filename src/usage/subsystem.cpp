// How the AI-usage widgets join the program (state/subsystem.hpp).
#include "usage/subsystem.hpp"

#include <nlohmann/json.hpp>

#include "state/settings.hpp"
#include "usage/claude_commands.hpp"
#include "usage/claude_poller.hpp"
#include "usage/codex_usage.hpp"
#include "usage/opencode_usage.hpp"

namespace kelvane::usage {

namespace {

using base::Json;

// A member of an object, null when the value is no object or lacks it.
Json member(const Json& v, const char* key) {
    // With a null result for a missing section, callers can look up a key without checking first
    // that the section itself is an object.
    if (!v.is_object()) return nullptr;
    auto it = v.find(key);
    return it == v.end() ? Json(nullptr) : *it;
}

Json claude_source(const state::Settings& s) { return member(s.claude, "source"); }

// Absent, or anything but a boolean, counts as on.
bool claude_on(const state::Settings& s) {
    // Services as {"claude": false} gives false; {}, {"claude": 1} and a missing services object
    // all give true.
    const Json v = member(s.services, "claude");
    return v.is_boolean() ? v.get<bool>() : true;
}

}  // namespace

// The first lambda tells whether a change concerns Claude at all; the second turns it into one
// kick call.
state::SettingsReaction claude_reaction(std::function<void(bool fetch_now)> kick) {
    return {
        "claude",
        [](const state::Settings& old, const state::Settings& now) {
            // Services count only through claude_on, so writing an explicit true where the key was
            // absent is no change.
            return !base::json_equal(old.claude, now.claude) || claude_on(old) != claude_on(now);
        },
        [kick = std::move(kick)](const shell::ShellHandle&, const state::Settings& old, const state::Settings& now) {
            // Calling an empty std::function would throw std::bad_function_call.
            if (!kick) return;
            // A new source gives kick(true); a change to another Claude option alone gives
            // kick(false).
            kick(!base::json_equal(claude_source(old), claude_source(now)) || claude_on(old) != claude_on(now));
        }};
}

const state::Subsystem& subsystem() {
    using state::StartStage;
    // Built on the first call and kept until the program ends, so the returned reference stays
    // valid. Designated initialisers must follow the order in which state::Subsystem declares its
    // members.
    static const state::Subsystem s{
        .name = "usage",
        .register_commands = &register_claude_commands,
        .settings_reactions = {claude_reaction([](bool fetch_now) { claude_kick(fetch_now); })},
        .starters =
            {
                {StartStage::Background, "claude", [](const shell::ShellHandle& app) { claude_start(app); }},
                state::thread_starter(StartStage::Background, "codex_usage_loop",
                                      [](shell::ShellHandle app) { codex_usage_loop(app); }),
                state::thread_starter(StartStage::Background, "opencode_usage_loop",
                                      [](shell::ShellHandle app) { opencode_usage_loop(app); }),
            },
    };
    return s;
}

}  // namespace kelvane::usage
