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
#include "platform/types.hpp"

namespace kelvane::core {

// The command framework reads as part of the core that dispatches it.
using namespace kelvane::command;

void register_generic_commands(CommandTable& table);
void register_hub_commands(CommandTable& table);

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
// Where a bare program name is looked for, in this order.
struct SearchPlaces {
    std::filesystem::path program_dir;                 // the folder of the running program
    std::optional<std::filesystem::path> system_dir;   // the Windows system folder
    std::optional<std::filesystem::path> windows_dir;  // the Windows folder
    std::vector<std::filesystem::path> path_dirs;      // the folders of PATH, empty ones left out
    // Executables without an ending (the stand-in's Linux programs): a bare name without a
    // dot is also tried as given, after the name with ".exe", in each folder.
    bool bare_name_fallback = false;
};
// The places of this process now (PATH is read on every call).
SearchPlaces default_search_places();
// The executable that `program` names: a path (with a folder part) is used relative to
// the current folder, with ".exe" appended when that file exists; a bare name is searched
// in `places`, with ".exe" appended when it has no dot. Error: "program not found".
std::expected<std::filesystem::path, std::string> find_executable(std::string_view program, const SearchPlaces& places);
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
