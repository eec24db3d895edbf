#include "netlog/elevated.hpp"

#include <mutex>
#include <system_error>

#include "base/env.hpp"
#include "base/text.hpp"
#include "netlog/dns_log.hpp"
#include "platform/files.hpp"
#include "platform/shell_execute.hpp"
#include "platform/shell_folders.hpp"
#include "platform/system.hpp"

namespace kelvane::netlog {

namespace fs = std::filesystem;
namespace pf = platform;

namespace {

constexpr std::uint32_t kCancelledHresult = 0x800704C7;  // ERROR_CANCELLED: the prompt was declined
constexpr std::string_view kBom = "\xEF\xBB\xBF";

std::string_view trim_end(std::string_view s) {
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
        s.remove_suffix(1);
    return s;
}

std::string_view without_boms(std::string_view s) {
    while (s.starts_with(kBom)) s.remove_prefix(kBom.size());
    return s;
}

std::string code_text(pf::DWORD code) { return "ошибка (код " + std::to_string(code) + ")"; }

bool absolute(std::string_view path) { return !path.empty() && base::path_from_utf8(path).is_absolute(); }

}  // namespace

std::uint32_t hresult_from_win32(std::uint32_t error) {
    if (error == 0 || (error & 0x80000000u)) return error;
    return (error & 0xFFFFu) | 0x80070000u;
}

std::string system_message(std::uint32_t hresult) {
    const auto text = pf::FormatMessageW(hresult);
    return text ? std::string(trim_end(*text)) : std::string();
}

std::expected<pf::DWORD, std::string> run_elevated(std::string_view program, std::string_view parameters) {
    pf::SHELLEXECUTEINFOW info;
    info.fMask = pf::SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = "runas";
    info.lpFile = std::string(program);
    info.lpParameters = std::string(parameters);
    info.nShow = pf::SW_HIDE;
    pf::HPROCESS process;
    pf::DWORD error = 0;
    if (!pf::ShellExecuteExW(info, &process, &error)) {
        const std::uint32_t hr = hresult_from_win32(error);
        if (hr == kCancelledHresult) return std::unexpected(std::string("отменено"));
        return std::unexpected(system_message(hr));
    }
    if (!process) return std::unexpected(std::string("не удалось запустить"));
    pf::DWORD code = 1;
    if (pf::WaitForSingleObject(process, pf::INFINITE) == pf::WAIT_OBJECT_0) {
        pf::DWORD got = 0;
        if (pf::GetExitCodeProcess(process, &got)) code = got;
    }
    (void)pf::CloseHandle(process);
    return code;
}

std::optional<std::string> system_program(const fs::path& under_system32) {
    const auto system = pf::GetSystemDirectoryW();
    if (!system || system->empty()) return std::nullopt;
    return base::path_to_utf8(base::path_from_utf8(*system) / under_system32);
}

std::optional<fs::path> net_block_script_path() {
    std::optional<std::string> profile = base::env_get("USERPROFILE");
    if (!profile || !absolute(*profile)) profile = pf::SHGetKnownFolderPath(pf::FOLDERID_Profile);
    if (!profile || !absolute(*profile)) return std::nullopt;
    return base::path_from_utf8(*profile) / ".config" / "ruru" / "scripts" / "net-block.ps1";
}

fs::path net_block_result_path() { return base::temp_dir() / kResultFileName; }

std::string quote_script_argument(std::string_view value) {
    std::string out = "\"";
    std::size_t trailing = 0;
    for (char c : value) {
        if (c == '"') continue;
        trailing = c == '\\' ? trailing + 1 : 0;
        out += c;
    }
    // Backslashes just before the closing quote would escape it: doubled, they stay.
    out.append(trailing, '\\');
    out += '"';
    return out;
}

std::optional<std::string> refuse_script_value(std::string_view value) {
    std::string bare;
    for (char c : value)
        if (c != '"') bare += c;
    // PowerShell binds "-Name", and the same with an en dash, em dash or horizontal bar.
    bool refused =
        bare.starts_with('-') || bare.starts_with("\u2013") || bare.starts_with("\u2014") || bare.starts_with("\u2015");
    for (std::size_t i = 0; i < bare.size() && !refused; ++i) {
        const auto b = static_cast<unsigned char>(bare[i]);
        refused = b < 0x20 || b == 0x7F ||
                  (b == 0xC2 && i + 1 < bare.size() && static_cast<unsigned char>(bare[i + 1]) >= 0x80 &&
                   static_cast<unsigned char>(bare[i + 1]) <= 0x9F);
    }
    if (!refused) return std::nullopt;
    return "недопустимое значение «" + std::string(value) + "»";
}

std::string script_parameters(const fs::path& script, const std::vector<std::string>& arguments) {
    std::string joined;
    for (const auto& a : arguments) {
        if (!joined.empty()) joined += ' ';
        joined += quote_script_argument(a);
    }
    return "-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -File \"" + base::path_to_utf8(script) + "\" " +
           joined;
}

std::expected<std::string, std::string> script_outcome(pf::DWORD exit_code, std::string_view text) {
    const std::string_view answer = base::unicode_trim(without_boms(text));
    if (exit_code == 0) return std::string(answer);
    if (!answer.empty()) return std::unexpected(std::string(answer));
    return std::unexpected(code_text(exit_code));
}

std::expected<std::string, std::string> run_net_block_script(const std::vector<std::string>& arguments) {
    const auto script = net_block_script_path();
    if (!script) return std::unexpected(std::string("не найдена папка профиля пользователя"));
    std::error_code ec;
    if (!fs::exists(*script, ec) || ec) return std::unexpected("нет файла " + base::path_to_utf8(*script));
    for (std::size_t i = 1; i < arguments.size(); i += 2)
        if (auto refused = refuse_script_value(arguments[i])) return std::unexpected(std::move(*refused));
    const auto powershell = system_program(fs::path("WindowsPowerShell") / "v1.0" / "powershell.exe");
    const fs::path result = net_block_result_path();
    if (!powershell || !result.is_absolute()) return std::unexpected(std::string("не удалось запустить"));

    // Every run deletes and reads the one answer file: two at once would take each other's.
    static std::mutex one_run;
    std::lock_guard lock(one_run);
    fs::remove(result, ec);
    auto code = run_elevated(*powershell, script_parameters(*script, arguments));
    if (!code) return std::unexpected(std::move(code.error()));
    std::string text;
    if (auto read = pf::read_regular_file(result); read && base::is_valid_utf8(*read)) text = std::move(*read);
    fs::remove(result, ec);
    return script_outcome(*code, text);
}

std::expected<void, std::string> netlog_enable_dns() {
    const auto wevtutil = system_program("wevtutil.exe");
    if (!wevtutil) return std::unexpected(std::string("не удалось запустить"));
    auto code = run_elevated(*wevtutil, "sl " + std::string(kDnsChannel) + " /e:true /ms:20971520");
    if (!code) return std::unexpected(std::move(code.error()));
    if (*code != 0) return std::unexpected(code_text(*code));
    return {};
}

}  // namespace kelvane::netlog
