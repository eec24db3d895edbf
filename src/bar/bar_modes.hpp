#pragma once
// Per-monitor bar modes (auto, pinned, float, off) and changes of a bar's pixel metrics.
#include <map>
#include <string>
#include <string_view>

#include "bar/app_bars.hpp"
#include "shell/handle.hpp"
#include "state/settings.hpp"

namespace kelvane::bar {

using BarModeMap = std::map<std::string, std::string>;

// Exactly "auto", "pinned", "float" or "off" (case matters); any other text is auto.
BarMode parse_bar_mode(std::string_view text);
std::string_view bar_mode_name(BarMode mode);
// The mode stored for the monitor; auto when there is none or it is no mode.
BarMode bar_mode_for(const BarModeMap& modes, std::string_view monitor_key);

// Sets every bar whose mode differs from `previous` (every bar when there is none) to its
// mode: flags, a fresh registration, shown and placed or hidden, `bar-visible:<label>`
// published. Main thread only.
void apply_bar_modes(const shell::ShellHandle& app, const state::Settings* previous, const BarModeMap& modes);

// New pixel metrics for one bar; a visible bar is moved at once and `app`'s work-area hook
// hears of it. Main thread only.
void set_bar_metrics(const shell::ShellHandle& app, const std::string& label, const BarPixels& pixels);

// Set by every apply_bar_modes run; the auto-hide thread takes it.
bool take_bar_modes_changed();

}  // namespace kelvane::bar
