#pragma once
// The user's own style sheet of the bar, bar.css in the data folder: created from a
// built-in template, read and written by the bar_css_* commands, watched once a second and
// published as the topic `bar-css` whenever it changes, whoever changed it.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "shell/handle.hpp"

namespace kelvane::state {

std::filesystem::path bar_css_path();

// Comments only: it documents the bar's variables and classes and changes nothing.
std::string_view bar_css_template();

// Start-up (main thread): ensure_bar_css ("[bar-css] ..." on failure), then the watcher
// on a plain thread of its own.
void start_bar_css(const shell::ShellHandle& app);

// Creates bar.css with the template when it does not exist (through bar.tmp), without
// publishing. The error is the system's text.
std::expected<void, std::string> ensure_bar_css();

// Writes the text through bar.tmp and publishes it under `bar-css`.
std::expected<void, std::string> write_bar_css(const shell::ShellHandle& app, std::string_view text);

// Command bar_css_get: the file's text; the template when the file does not exist; the
// empty text when it exists but cannot be read as UTF-8 text. Never an error.
std::string bar_css_get();
// Command bar_css_reset: writes the template and replies with it.
std::expected<std::string, std::string> bar_css_reset(const shell::ShellHandle& app);
// Command bar_css_open: ensure_bar_css, then the code editor (`code` through cmd.exe) when
// code.cmd is on the search path, else Notepad.
std::expected<void, std::string> bar_css_open();

// The full path of code.cmd in the first entry of PATH (split at ';') that holds it as a
// file (not a folder, not a symbolic link). Empty and relative entries do not count.
std::optional<std::string> find_code_cmd();

// ---- cmd.exe ----
// One argument for a program started through `cmd.exe /c`: quoted as the program's own
// command-line reader expects it, then every character that cmd.exe itself would act on
// escaped with a caret, so the text reaches the program unchanged and runs nothing else.
// Nothing for a text no Windows path can hold (a double quote or a control character).
std::optional<std::string> cmd_quote_argument(std::string_view arg);
// The parameters of cmd.exe that open `path` in the code editor: /c code <argument>.
std::optional<std::string> code_editor_parameters(std::string_view path);

// ---- the watcher, as a pure step and a thin thread ----
struct BarCssWatch {
    bool first = true;                      // no pass made yet
    bool existed = false;                   // the file's attributes could be read at the last look
    std::optional<std::int64_t> last_seen;  // the modification time last published
    // The file's path, made at the first pass: the data folder does not move while the
    // program runs, and the watcher looks every second.
    std::optional<std::filesystem::path> path;
};
// One look at the file: `mtime` is its modification time, nothing when its attributes
// cannot be read. Returns whether to read the file and publish its text.
bool bar_css_watch_step(BarCssWatch& watch, std::optional<std::int64_t> mtime);
// One pass over the real file: the step, then the read and the publish it asks for.
void bar_css_watch_pass(const shell::ShellHandle& app, BarCssWatch& watch);
// The watcher thread's body: a pass every second until the process ends.
void bar_css_watcher(shell::ShellHandle app);

}  // namespace kelvane::state
