#pragma once
// Commands that act on the system as a whole (power, launch, open_uri, open_start_menu)
// and the hub's two reading commands (hub_get, snapshot). All run on the main thread.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command/command_table.hpp"
#include "platform/process.hpp"
#include "platform/types.hpp"

namespace kelvane::core {

// The command framework reads as part of the core that dispatches it.
using namespace kelvane::command;

void register_generic_commands(CommandTable& table);
void register_hub_commands(CommandTable& table);

// `ui_log`: one "[ui] <message>" diagnostic line from a page (control characters become
// spaces, at most 500 bytes).
void ui_log(std::string_view message);

// ---- power ----
// The reply of `power`: nothing, or the error text.
std::expected<void, std::string> power(std::string_view action);
// Asks the system to suspend (false) or hibernate (true); the result is ignored.
void suspend_system(bool hibernate);
// Starts shutdown.exe with `args` without a console window and without waiting.
std::expected<void, std::string> run_shutdown(const std::vector<std::string>& args);
// HRESULT_FROM_WIN32: a code above zero becomes 0x80070000 with the code's low 16 bits.
platform::HRESULT hresult_from_win32(platform::DWORD code);
// "<system message> (0x8007XXXX)", or the code alone when the system has no message.
std::string system_error_text(platform::HRESULT code);

// ---- launch ----
// The search of a bare program name, shared with the custom commands' shells.
using platform::default_search_places;
using platform::find_executable;
using platform::SearchPlaces;
// Starts the program with the arguments, each its own argument, without waiting.
// Error: "{program}: {reason}".
std::expected<void, std::string> launch(std::string_view program, const std::vector<std::string>& args);

// ---- open ----
// The shell's "open" action on a URL, settings page address or path.
// Error: "Не удалось открыть ссылку (код {n})".
std::expected<void, std::string> open_url(std::string_view target);

// ---- Start menu ----
// Sends the left Windows key down and up in one input call.
void open_start_menu();

}  // namespace kelvane::core
