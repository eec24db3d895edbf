#pragma once
// The shell's built-in commands: what a page may ask of its own window, of the
// application's identity and of the URL opener. Their names carry the prefix "plugin:",
// which no command of the program uses, in the form "plugin:<group>|<operation>".
//
// Each call is checked first with the permission check of the configuration, given the
// calling window's label, the group, the operation and whether the page is of the app's
// own origin (always true for pages of the browser host, which serves only that origin).
// A refused call runs nothing and is answered with the error "Command <name> not allowed".
// A name with the prefix that is not listed here gets "Command <name> not found".
//
// | command                              | arguments        | reply                     |
// |--------------------------------------|------------------|---------------------------|
// | plugin:app|version                   | none             | the version text          |
// | plugin:app|name                      | none             | the product name          |
// | plugin:app|identifier                | none             | the identifier            |
// | plugin:window|show                   | none             | null                      |
// | plugin:window|hide                   | none             | null                      |
// | plugin:window|set_focus              | none             | null                      |
// | plugin:window|minimize               | none             | null                      |
// | plugin:window|unminimize             | none             | null                      |
// | plugin:window|toggle_maximize        | none             | null                      |
// | plugin:window|internal_toggle_maximize | none           | null (double click on a drag region) |
// | plugin:window|start_dragging         | none             | null                      |
// | plugin:window|start_resize_dragging  | {"value": "North", "SouthEast", ... (8 directions)} | null; an error
// for another direction or a window built not resizable |
// | plugin:window|close                  | none             | null (may not arrive: the page goes with its window) |
// | plugin:opener|open_url               | {"url": text}    | null; an error when the URL is outside the opener's scope
// or cannot be opened |
//
// Window operations act on the calling window only (the label of the authenticated
// connection); no argument can name another window.
#include <string_view>

namespace kelvane::shell {

inline constexpr std::string_view kBuiltinPrefix = "plugin:";

class Request;
class AppCore;

bool is_builtin_command(std::string_view name);

// Splits "plugin:<group>|<operation>"; false when the name has another form.
bool split_builtin(std::string_view name, std::string_view& group, std::string_view& operation);

// Runs one built-in command on the main thread and answers it.
void run_builtin(AppCore& core, Request& request);

}  // namespace kelvane::shell
