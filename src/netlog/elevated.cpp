#include "netlog/elevated.hpp"

#include <algorithm>
#include <cctype>
#include <system_error>

#include "base/env.hpp"
#include "base/text.hpp"
#include "netlog/dns_log.hpp"
#include "netlog/netlog_state.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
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

std::string platform_pid_text() { return std::to_string(pf::GetCurrentProcessId()); }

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
    // Each run holds a blocking thread until its program ends, which may be never: past the
    // limit a run is refused at once, so the user's clicks cannot use up the threads.
    const bool taken = netlog_state().elevated_runs.with([](std::size_t& n) {
        if (n >= kElevatedRunsAtOnce) return false;
        ++n;
        return true;
    });
    if (!taken) return std::unexpected(std::string(kTooManyRunsText));
    struct Slot {
        ~Slot() {
            netlog_state().elevated_runs.with([](std::size_t& n) { --n; });
        }
    } slot;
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

std::string powershell_literal(std::string_view value) {
    // PowerShell ends a single-quoted text at any of these; doubled, each stands for itself.
    static constexpr std::string_view kQuotes[] = {"'", "\u2018", "\u2019", "\u201A", "\u201B"};
    std::string out = "'";
    for (std::size_t i = 0; i < value.size();) {
        bool quote = false;
        for (std::string_view q : kQuotes) {
            if (!value.substr(i).starts_with(q)) continue;
            out.append(q).append(q);
            i += q.size();
            quote = true;
            break;
        }
        if (quote) continue;
        // The whole command text stands in one double-quoted argument: its own double quotes
        // are taken out, as the values' always were.
        if (value[i] != '"') out += value[i];
        ++i;
    }
    out += "'";
    return out;
}

std::optional<std::string> script_parameters(const fs::path& script, const std::vector<std::string>& arguments,
                                             const fs::path& answer_folder) {
    // The script answers in the temporary folder; an elevated program gets the user's own
    // environment, not ours, so the run's folder is set in the command itself.
    const std::string folder = powershell_literal(base::path_to_utf8(answer_folder));
    // Built by appending: a literal + a std::string trips g++ 12's -Wrestrict false positive.
    std::string call = "& ";
    call.append(powershell_literal(base::path_to_utf8(script)));
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& a = arguments[i];
        if (i % 2 == 0) {
            // A parameter name goes as it is, so it must be one.
            if (a.size() < 2 || a[0] != '-' || !std::all_of(a.begin() + 1, a.end(), [](char c) {
                    return std::isalpha(static_cast<unsigned char>(c));
                }))
                return std::nullopt;
            call.append(" ").append(a);
        } else {
            call.append(" ").append(powershell_literal(a));
        }
    }
    std::string out = "-NoProfile -ExecutionPolicy Bypass -WindowStyle Hidden -Command \"& { $env:TEMP = ";
    out.append(folder).append("; $env:TMP = ").append(folder).append("; ").append(call);
    out.append("; exit $LASTEXITCODE }\"");
    return out;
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
    const fs::path temp = base::temp_dir();
    if (!powershell || !temp.is_absolute()) return std::unexpected(std::string("не удалось запустить"));
    // Each run answers in a folder of its own, so runs at once never take each other's answer.
    fs::path folder;
    for (int n = 0; folder.empty() && n < 100; ++n) {
        fs::path candidate = temp / ("kelvane-netblock-" + platform_pid_text() + "-" +
                                     std::to_string(netlog_state().answer_folders.fetch_add(1)));
        if (fs::create_directory(candidate, ec)) folder = std::move(candidate);
    }
    if (folder.empty()) return std::unexpected(std::string("не удалось запустить"));
    struct Folder {
        fs::path path;
        ~Folder() {
            std::error_code e;
            fs::remove_all(path, e);
        }
    } cleanup{folder};
    const auto parameters = script_parameters(*script, arguments, folder);
    if (!parameters) return std::unexpected(std::string("не удалось запустить"));
    const fs::path result = folder / kResultFileName;

    auto code = run_elevated(*powershell, *parameters);
    if (!code) return std::unexpected(std::move(code.error()));
    std::string text;
    if (auto read = pf::read_regular_file(result); read && base::is_valid_utf8(*read)) text = std::move(*read);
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
