#pragma once
// The setup program's own commands (info, launch, open_site, classic_uninstall, install,
// uninstall) and their dispatcher. They are not subject to the permission table: any page
// of the program may call them.
#include <string>
#include <string_view>

#include "base/json.hpp"
#include "command/command_table.hpp"
#include "setup/setup_common.hpp"
#include "shell/app.hpp"

namespace kelvane::setup {

// The web site that open_site opens pages of (a build setting).
std::string_view site_host();

// The address open_site opens for a page path: only ASCII letters, digits and / . - _ of
// `path` are kept, leading slashes are dropped, and the rest follows "https://<host>/".
std::string site_address(std::string_view path);

// The look of existing settings: {accent, desk_icons, preset} copied unchanged (null
// where missing), preset from the object bar_theme. All null for a value that is not an
// object.
base::Json existing_look(const base::Json& settings);

// The reply of `info`, its keys in the order mode, version, installed, existing, screen.
// Reads the settings files, the uninstall key and KELVANE_SETUP_SCREEN afresh.
base::OrderedJson setup_info(SetupMode mode);

// Adds the six commands to `table`.
void register_setup_commands(command::CommandTable& table, SetupMode mode);

// Makes a table of the six commands the application's request handler (quick commands on
// the main thread, install and uninstall on the blocking pool). Call before App::build.
void install_setup_dispatcher(shell::AppConfig& config, SetupMode mode);

}  // namespace kelvane::setup
