#pragma once
// The request commands around the Claude widget and the gating of the usage widgets:
// claude_info, claude_set_token, claude_refresh, claude_running, claude_apps.
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "platform/types.hpp"

namespace kelvane::usage {

struct WindowApp {
    std::string exe;   // the executable's file name, lower-cased
    std::string name;  // what the settings show
    std::string path;  // the full path as the system reports it
};

// {claude_code, own_token}, in that order.
base::OrderedJson claude_info();
// Trims and stores the token protected; wakes the poller after a good write.
std::expected<void, std::string> claude_set_token(std::string_view token);
// Those of `exes` that run, as given and in their order.
std::vector<std::string> claude_running(const std::vector<std::string>& exes);

// The process ids of the visible, titled, unowned top-level windows that are no tool
// windows, one per window in enumeration order.
std::vector<platform::DWORD> collect_app_window_pids();
// One entry per executable with such a window (this program and Explorer left out), sorted
// by the lower-cased name.
std::vector<WindowApp> claude_apps();
base::OrderedJson window_apps_json(const std::vector<WindowApp>& apps);

void register_claude_commands(command::CommandTable& table);

}  // namespace kelvane::usage
