#pragma once
// What the network log changes with administrator rights: one program started through the
// consent prompt, the outside block script run that way with its answer file, and the
// switch that turns the DNS client's log on.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/types.hpp"

namespace kelvane::netlog {

// The standard HRESULT of a Win32 error: 0 stays 0, any other code becomes 0x8007xxxx.
std::uint32_t hresult_from_win32(std::uint32_t error);
// The system's text for an HRESULT without the trailing white space; empty when it has none.
std::string system_message(std::uint32_t hresult);

// Starts `program` elevated ("runas"), hidden, and waits for it without a time limit: its
// exit code, or "отменено" (the prompt declined), the system's text of a failed launch, or
// "не удалось запустить" (no process came back).
std::expected<platform::DWORD, std::string> run_elevated(std::string_view program, std::string_view parameters);

// A program of the system folder (System32), by its path under it; nothing when the system
// names no such folder. The network log never starts a bare program name, which the shell
// would look for in other folders first.
std::optional<std::string> system_program(const std::filesystem::path& under_system32);

inline constexpr std::string_view kResultFileName = "ruru-netblock-result.txt";

// %USERPROFILE%\.config\ruru\scripts\net-block.ps1, or the same under the profile known
// folder while USERPROFILE is unset or not an absolute path; nothing without either.
std::optional<std::filesystem::path> net_block_script_path();
// The answer file in the user's temporary folder.
std::filesystem::path net_block_result_path();

// One value as the command line carries it: in double quotes, its own double quotes taken
// out and its trailing backslashes doubled, so the script gets it back as it was.
std::string quote_script_argument(std::string_view value);
// Why a value may not go to the script (it would bind as a parameter, or carries control
// characters): "недопустимое значение «{}»"; nothing when it may.
std::optional<std::string> refuse_script_value(std::string_view value);
// powershell.exe's parameters for the script and its arguments.
std::string script_parameters(const std::filesystem::path& script, const std::vector<std::string>& arguments);
// The script's answer from its exit code and the result file's text.
std::expected<std::string, std::string> script_outcome(platform::DWORD exit_code, std::string_view text);

// Runs the block script elevated with named parameters (names at even places, each
// followed by its value) and hands back its answer. One run at a time: the runs share one
// answer file.
std::expected<std::string, std::string> run_net_block_script(const std::vector<std::string>& arguments);

// Command netlog_enable_dns: wevtutil's set-log on the DNS client's channel.
std::expected<void, std::string> netlog_enable_dns();

}  // namespace kelvane::netlog
