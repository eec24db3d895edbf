#pragma once
// The main program's entry: the start-up switches, the fatal-error hook, the assembly of
// the shell application and its message loop.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "context/app_context.hpp"
#include "shell/handle.hpp"
#include "shell/webview_host.hpp"

namespace kelvane::core {

struct EntryOptions {
    std::vector<std::string> args;                // the program path first
    const context::AssetTable* assets = nullptr;  // the embedded web UI
    // The web-view host of this build, made once the context exists; empty: none.
    std::function<std::shared_ptr<shell::WebViewHost>(const context::AppContext&)> make_host;
    // Starts serving the host. Called in the copy that runs (never in a later copy that
    // hands over, nor with --quit), before the setup step; an error is fatal.
    std::function<std::expected<void, std::string>()> start_host;
    // Runs in the setup step once every start window exists, before the background
    // workers start (the screen's address goes out here).
    std::function<void(const shell::ShellHandle&)> windows_made;
    // Runs right after a successful setup step (test programs only).
    std::function<void(const shell::ShellHandle&)> after_setup;
};

// Returns 0 only on the --restore-icons path; on every other path it ends the process
// itself with the message loop's exit code (101 after a fatal error on the main thread).
int run(EntryOptions options);

// `--restore-icons`: when the setting desk_icons is on, clears Explorer's no-icons flag if
// it is set. Silent about every failure.
void restore_icons_now();

// The number after the first "--after": an optional "+" and decimal digits that fit in 32
// bits; nothing otherwise.
std::optional<std::uint32_t> after_switch_pid(const std::vector<std::string>& args);

inline constexpr int kAfterWaitMs = 10000;
using ProcessWaiter = std::function<void(std::uint32_t pid, int timeout_ms)>;
// Waits for the process named by --after (at most 10000 ms) with `wait`.
void wait_for_previous_copy(const std::vector<std::string>& args, const ProcessWaiter& wait);

// This launch's argument list, as run received it.
const std::vector<std::string>& launch_args();
void set_launch_args(std::vector<std::string> args);

// The application context, once run has made it; null before (and in unit tests).
const context::AppContext* app_context();

}  // namespace kelvane::core
