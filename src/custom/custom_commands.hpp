#pragma once
// The bar's custom-command widgets: one command thread per custom item of the bar.
#include "base/json.hpp"
#include "shell/handle.hpp"

namespace kelvane::custom {

// Starts (or restarts) the command threads of the custom items that are on the bar.
void custom_start(const shell::ShellHandle& app, const base::Json& custom_items, const base::Json& bar_items);

}  // namespace kelvane::custom
