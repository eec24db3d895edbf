#pragma once
// The desktop's descriptor (state/subsystem.hpp) and its reactions to a settings change,
// each built from the calls it makes so that tests can hand their own.
#include <functional>
#include <string>
#include <vector>

#include "shell/handle.hpp"
#include "state/subsystem.hpp"

namespace kelvane::desk {

// The desktop icons flag changed: `set_enabled(on)`, then the topic `desk-icons-on`, then
// `refresh()` (the flag first, so the worker sees the new value when it refreshes).
state::SettingsReaction desk_icons_reaction(std::function<void(bool on)> set_enabled, std::function<void()> refresh);

// The monitors that need a float window changed (keys(old) != keys(now)): `ensure(app,
// keys(now))` on the main thread. Float windows are only ever added here, never closed.
using FloatKeys = std::function<std::vector<std::string>(const state::Settings&)>;
using EnsureFloats = std::function<void(const shell::ShellHandle&, const std::vector<std::string>& keys)>;
state::SettingsReaction float_monitors_reaction(FloatKeys keys, EnsureFloats ensure);

const state::Subsystem& subsystem();

}  // namespace kelvane::desk
