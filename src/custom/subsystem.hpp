#pragma once
// The custom-command widgets' descriptor (state/subsystem.hpp) and their reaction to a
// settings change, built from the call it makes so that tests can hand their own.
#include <functional>

#include "base/json.hpp"
#include "shell/handle.hpp"
#include "state/subsystem.hpp"

namespace kelvane::custom {

// The custom commands or the bar's items changed: `start(app, custom_items, bar_items)`.
using StartCustom =
    std::function<void(const shell::ShellHandle&, const base::Json& custom_items, const base::Json& bar_items)>;
state::SettingsReaction custom_items_reaction(StartCustom start);

const state::Subsystem& subsystem();

}  // namespace kelvane::custom
