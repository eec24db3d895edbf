#pragma once
// How the program ends and what a second launch does: the loop's exit event, the
// fatal-error hook and the single-instance callback.
#include <string>
#include <string_view>
#include <vector>

#include "platform/exit_requests.hpp"
#include "shell/fatal.hpp"
#include "shell/handle.hpp"
#include "shell/single_instance.hpp"
#include "shell/types.hpp"

namespace kelvane::core {

// A second launch whose hand-over failed ends with this code, so callers such as the
// setup program can tell that the running copy was not reached.
inline constexpr int kHandOverFailedExitCode = 2;

// Whole-argument, case-sensitive match.
bool has_switch(const std::vector<std::string>& args, std::string_view name);

// On the exit event: Explorer's icons shown again, the application desktop toolbars removed.
void on_app_exit(const shell::ShellHandle& app, const shell::RunEvent& event);

// A fatal error that ends the process (one on the main thread) first shows Explorer's
// icons again and removes the toolbars; one that ends only a worker thread or task leaves
// the desktop as it is, since the program runs on, and says which thread stopped. Then
// the previously installed hook reports the error.
void panic_hook(const shell::FatalInfo& info);
// Installs panic_hook in place of the current hook (kept for panic_hook to call), and a
// terminate handler that treats std::terminate as a fatal error that ends the process.
void install_panic_hook();

// `--quit` among the arguments: the running copy exits with 0. Otherwise the settings
// window is opened or focused from a task.
void on_second_instance(const shell::ShellHandle& app, const shell::SecondLaunch& launch);

// Exit code of a later copy: 0 once handed over, kHandOverFailedExitCode otherwise.
int second_launch_exit_code(const shell::ClaimResult& claim);

// Asks the loop to end with 0; when it can no longer take the request, cleans up and ends
// the process with 0 at once.
void request_exit(const shell::ShellHandle& app);

// The system asks the program to end (a termination signal, the session ending, a close
// request): the orderly exit, as the tray's quit. For the session ending on the main
// thread the desktop is restored at once, since the process may end when the message
// returns. Installed by the entry through platform::watch_exit_requests.
void on_exit_request(const shell::ShellHandle& app, platform::ExitRequest request);

// Focuses the settings window (un-minimised, shown) or builds it hidden; the Settings view
// shows it once it has rendered.
void open_settings_window(const shell::ShellHandle& app);

}  // namespace kelvane::core
