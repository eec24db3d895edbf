#pragma once
// The update check (every six hours and on demand) and the install of a found update.
#include <chrono>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "shell/handle.hpp"
#include "shell/updater.hpp"

namespace kelvane::core {

// The manifest of the update server, unless KELVANE_UPDATE_URL names another.
inline constexpr std::string_view kBuiltInUpdateUrl = "https://updates.kelvane.app/update/latest.json";
inline constexpr std::chrono::seconds kUpdateFirstDelay{30};
inline constexpr std::chrono::seconds kUpdatePeriod{21600};
inline constexpr std::chrono::milliseconds kUpdateTimeout{20000};

// What the program tells about a found update.
struct UpdateInfo {
    std::string version;
    std::string notes;
    std::optional<std::string> date;  // YYYY-MM-DD in the manifest's own offset
};
// {version, notes, date}, in that order.
base::OrderedJson update_info_json(const UpdateInfo& info);

// KELVANE_UPDATE_URL verbatim when it is set and valid UTF-8, else the built-in URL.
std::string manifest_url();

// Reads the manifest; a found update (or none) replaces the pending one and is published on
// topic `update`. A failure changes neither.
std::expected<std::optional<UpdateInfo>, std::string> check_update(const shell::ShellHandle& app);

// The reply text of update_check for a failed check: a server that cannot be reached is
// one Russian sentence; everything else as the updater worded it.
std::string update_check_error(std::string text);

// Shows Explorer's icons again and unregisters the bars (the updater's before-exit hook).
void teardown_bars();

// Downloads, verifies and starts the pending update, then ends the process. Returns only
// with the failure's text. After a failed start the bars and the icon hiding come back.
std::expected<void, std::string> install_update(const shell::ShellHandle& app);

// update_check and update_install, both asynchronous tasks.
void register_update_commands(command::CommandTable& table);

// Thread function: a check 30 s after start, then six hours after each check ended.
void update_worker(shell::ShellHandle app);

// The worker's loop with its sleep and its check given: `check` returns the error text of
// a failed check. `go_on` is asked before every sleep (tests end the loop with it).
void run_update_loop(const std::function<void(std::chrono::seconds)>& sleep,
                     const std::function<std::optional<std::string>()>& check, const std::function<bool()>& go_on);

namespace detail {
// Empties the pending update.
void update_reset_for_tests();
bool update_pending_for_tests();
// How the process ends once an installer has started; empty: base::end_process.
void set_update_exit_for_tests(std::function<void(int)> exit_process);
}  // namespace detail

}  // namespace kelvane::core
