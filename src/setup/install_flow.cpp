#include "setup/install_flow.hpp"

#include <cstdint>
#include <system_error>
#include <thread>

#include <nlohmann/json.hpp>

#include "base/diag.hpp"
#include "base/env.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "base/windows_path.hpp"
#include "platform/files.hpp"
#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/shell_folders.hpp"
#include "setup/setup_common.hpp"

namespace kelvane::setup {

namespace fs = std::filesystem;
namespace pf = kelvane::platform;
using namespace std::chrono_literals;

namespace {

constexpr std::string_view kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

bool is_missing(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
}

// The first free name of settings.json.bak, .bak-2, ...: taken by a rename that never
// replaces, so an earlier copy is never lost.
std::expected<fs::path, std::string> move_aside(const fs::path& target) {
    std::string last;
    for (int n = 1; n < 1000; ++n) {
        const fs::path to =
            target.parent_path() /
            base::path_from_utf8(n == 1 ? "settings.json.bak" : "settings.json.bak-" + std::to_string(n));
        auto moved = pf::move_file_no_replace(target, to);
        if (moved) return to;
        if (!moved.error().exists) return std::unexpected(std::move(moved.error().text));
    }
    return std::unexpected(std::string("no free name for settings.json.bak"));
}

}  // namespace

FlowHooks real_flow_hooks(const shell::ShellHandle& app) {
    return FlowHooks{[app](std::string_view stage) { emit_stage(app, stage); },
                     [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
}

std::string temp_installer_name(platform::DWORD pid) {
    return "Kelvane_" + std::string(kSetupVersion) + "_setup_" + std::to_string(pid) + ".exe";
}

bool names_exe_file(std::string_view path) { return base::path_has_extension(path, "exe"); }

fs::path app_data_base(AppDataKind kind) {
    const auto var = base::env_get(kind == AppDataKind::Roaming ? "APPDATA" : "LOCALAPPDATA");
    if (var && !var->empty()) return base::path_from_utf8(*var);
    const auto known = pf::SHGetKnownFolderPath(kind == AppDataKind::Roaming ? pf::FOLDERID_RoamingAppData
                                                                             : pf::FOLDERID_LocalAppData);
    return known ? base::path_from_utf8(*known) : fs::path();
}

std::string main_exe_path() {
    if (auto icon = read_uninstall_value("DisplayIcon"); icon && names_exe_file(*icon)) return *icon;
    return base::path_to_utf8(app_data_base(AppDataKind::Local) / "Kelvane" / "Kelvane.exe");
}

void write_autostart_value(std::string_view main_exe) {
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kRunKey, "Kelvane", "\"" + std::string(main_exe) + "\"");
}

std::string merged_settings_text(const std::optional<base::Json>& current, const base::Json& choices) {
    base::Json merged = current && current->is_object() ? *current : base::Json::object();
    // A replaced object (bar_theme) goes in whole: the choice is the whole look.
    for (const auto& [key, value] : choices.items()) merged[key] = value;
    return base::json_pretty(merged);
}

std::expected<void, std::string> merge_settings_file(const fs::path& folder, const base::Json& choices) {
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (ec) return std::unexpected(ec.message());
    const fs::path target = folder / "settings.json";
    std::optional<base::Json> current;
    if (!is_missing(target)) {
        std::string why;
        if (auto text = pf::read_regular_file(target); !text) {
            why = text.error();
        } else if (auto parsed = base::parse_json_text(*text); !parsed) {
            why = parsed.error();
        } else if (!parsed->is_object()) {
            why = "not a JSON object";
        } else {
            current = std::move(*parsed);
        }
        // What the user had stays beside the new file instead of being overwritten.
        if (!current) {
            auto aside = move_aside(target);
            if (!aside) return std::unexpected(aside.error());
            base::diag("setup", "settings.json could not be used (" + why + "); kept it as " +
                                    base::path_to_utf8(aside->filename()));
        }
    }
    const std::string text = merged_settings_text(current, choices);
    auto written = base::write_file_atomic(target, text, folder / "settings.json.tmp");
    if (!written) return std::unexpected(written.error());
    return {};
}

std::expected<void, std::string> run_install_with(const FlowHooks& hooks, std::span<const std::byte> installer,
                                                  const std::optional<base::Json>& choices) {
    hooks.emit(kStageUnpack);
    const fs::path temp_folder = base::temp_dir();
    const fs::path temp = temp_folder / temp_installer_name(pf::GetCurrentProcessId());
    if (dry()) {
        hooks.sleep(600ms);
    } else {
        // Never into the working folder in place of a temporary folder the system cannot name.
        if (temp_folder.empty())
            return std::unexpected(std::string("Не удалось распаковать установщик: временная папка не найдена"));
        auto written =
            base::write_file(temp, std::string_view(reinterpret_cast<const char*>(installer.data()), installer.size()));
        if (!written) return std::unexpected("Не удалось распаковать установщик: " + written.error());
        // The stand-in runs the file as it is; Windows ignores these bits.
        std::error_code ec;
        fs::permissions(temp, fs::perms::owner_all, fs::perm_options::add, ec);
    }

    hooks.emit(kStageInstall);
    if (dry()) {
        hooks.sleep(1800ms);
    } else {
        pf::StartProcess start;
        start.argv = {base::path_to_utf8(temp)};
        start.raw_arguments = "/S";
        auto pid = pf::start_process(start);
        std::optional<pf::DWORD> code;
        if (pid) code = pf::wait_for_process(*pid, -1).exit_code;
        std::error_code ec;
        fs::remove(temp, ec);
        if (!pid) return std::unexpected("Не удалось запустить установку: " + pid.error());
        // An exit code the system could not tell counts as a failed run.
        const std::int32_t signed_code = static_cast<std::int32_t>(code.value_or(0xFFFFFFFFu));
        if (signed_code != 0) return std::unexpected("Установка прервалась (код " + std::to_string(signed_code) + ").");
        if (!fs::exists(base::path_from_utf8(main_exe_path()), ec))
            return std::unexpected(std::string("После установки не найден Kelvane.exe."));
    }

    hooks.emit(kStageConfigure);
    if (!choices || !choices->is_object()) return {};
    if (dry()) {
        hooks.sleep(400ms);
        return {};
    }
    if (auto autostart = choices->find("autostart");
        autostart != choices->end() && autostart->is_boolean() && autostart->get<bool>())
        write_autostart_value(main_exe_path());
    fs::path folder = settings_dir();
    // Without APPDATA the settings still go where the main program will look for them.
    if (folder.empty()) {
        const fs::path roaming = app_data_base(AppDataKind::Roaming);
        if (roaming.empty() || !roaming.is_absolute())
            return std::unexpected(std::string("Не удалось сохранить оформление: папка настроек не найдена"));
        folder = roaming / "Kelvane";
    }
    if (auto merged = merge_settings_file(folder, *choices); !merged)
        return std::unexpected("Не удалось сохранить оформление: " + merged.error());
    return {};
}

std::expected<void, std::string> run_install(const shell::ShellHandle& app, std::optional<base::Json> choices) {
    return run_install_with(real_flow_hooks(app), packaged_installer(), choices);
}

}  // namespace kelvane::setup
