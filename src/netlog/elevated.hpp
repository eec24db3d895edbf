#pragma once
// What the network log changes with administrator rights: one program started through the
// consent prompt, the outside block script run that way with its answer file, and the
// switch that turns the DNS client's log on.
#include <cstddef>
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

// Elevated runs that may wait at once; one more is refused with kTooManyRunsText.
inline constexpr std::size_t kElevatedRunsAtOnce = 8;
inline constexpr std::string_view kTooManyRunsText =
    "слишком много запусков с правами администратора ждут ответа; закончите их и повторите";

// Starts `program` elevated ("runas"), hidden, and waits for it without a time limit: its
// exit code, or "отменено" (the prompt declined), the system's text of a failed launch, or
// "не удалось запустить" (no process came back). At most kElevatedRunsAtOnce wait at once.
std::expected<platform::DWORD, std::string> run_elevated(std::string_view program, std::string_view parameters);

// A program of the system folder (System32), by its path under it; nothing when the system
// names no such folder. The network log never starts a bare program name, which the shell
// would look for in other folders first.
std::optional<std::string> system_program(const std::filesystem::path& under_system32);

inline constexpr std::string_view kResultFileName = "ruru-netblock-result.txt";

// %USERPROFILE%\.config\ruru\scripts\net-block.ps1, or the same under the profile known
// folder while USERPROFILE is unset or not an absolute path; nothing without either.
std::optional<std::filesystem::path> net_block_script_path();
// Why a value may not go to the script (it would bind as a parameter, or carries control
// characters): "недопустимое значение «{}»"; nothing when it may.
std::optional<std::string> refuse_script_value(std::string_view value);
// A PowerShell single-quoted text of `value`: its quotes (' and the typographic single
// quotes, which PowerShell takes alike) doubled, its double quotes taken out.
std::string powershell_literal(std::string_view value);
// powershell.exe's parameters: a command that sets the temporary folder to `answer_folder`
// and calls the script with its named parameters (names bare, values as literals), ending
// with the script's exit code. Nothing when a name is no parameter name.
std::optional<std::string> script_parameters(const std::filesystem::path& script,
                                             const std::vector<std::string>& arguments,
                                             const std::filesystem::path& answer_folder);
// The script's answer from its exit code and the result file's text.
std::expected<std::string, std::string> script_outcome(platform::DWORD exit_code, std::string_view text);

// Runs the block script elevated with named parameters (names at even places, each
// followed by its value) and hands back its answer. Runs go side by side, each with its own
// answer folder (a new folder in the temporary folder, removed after the run).
std::expected<std::string, std::string> run_net_block_script(const std::vector<std::string>& arguments);

// Command netlog_enable_dns: wevtutil's set-log on the DNS client's channel.
std::expected<void, std::string> netlog_enable_dns();

}  // namespace kelvane::netlog
