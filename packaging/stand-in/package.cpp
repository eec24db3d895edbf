// The packaged programs as the stand-in desktop runs them: one Linux program that acts by
// the name it was started under.
//   Kelvane_<version>_setup_<pid>.exe  the installer: lays the programs into
//                                      %LOCALAPPDATA%\Kelvane and writes the uninstall key
//   uninstall.exe                      the packaged uninstaller: removes the main program,
//                                      the uninstall key and the autostart value
//   anything else (Kelvane.exe ...)    a program that only notes how it was started
// Each run appends its command line to <stand-in root>/package-runs.jsonl, so a test sees
// exactly what it was given. The exit codes are set by KELVANE_STANDIN_INSTALLER_EXIT and
// KELVANE_STANDIN_UNINSTALL_EXIT (a failing run changes nothing); KELVANE_STANDIN_INSTALLER_OMIT
// names a file the installer leaves out, KELVANE_STANDIN_UNINSTALL_KEEP=1 keeps Kelvane.exe.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "platform/registry.hpp"
#include "platform/shell_folders.hpp"

namespace fs = std::filesystem;
namespace pf = kelvane::platform;

namespace {

constexpr const char* kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Kelvane";
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";

std::optional<std::string> env(const char* name) {
    const char* v = std::getenv(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

int exit_code_from(const char* name) {
    auto v = env(name);
    return v ? std::atoi(v->c_str()) : 0;
}

void note_run(const std::string& role, const std::string& command_line) {
    const auto root = env("KELVANE_SIM_ROOT");
    if (!root) return;
    std::ofstream out(fs::path(*root) / "package-runs.jsonl", std::ios::app | std::ios::binary);
    out << nlohmann::json{{"role", role}, {"command_line", command_line}}.dump() << '\n';
}

// The text after the program's name (quoted or not), as the Windows programs read it.
std::string tail_of(const std::string& line) {
    std::size_t i = 0;
    if (!line.empty() && line[0] == '"') {
        i = line.find('"', 1);
        i = i == std::string::npos ? line.size() : i + 1;
    } else {
        i = line.find(' ');
        if (i == std::string::npos) i = line.size();
    }
    while (i < line.size() && line[i] == ' ') ++i;
    return line.substr(i);
}

fs::path local_app_data() {
    if (auto v = env("LOCALAPPDATA"); v && !v->empty()) return *v;
    return pf::SHGetKnownFolderPath(pf::FOLDERID_LocalAppData).value_or("");
}

int install(const fs::path& self) {
    if (int code = exit_code_from("KELVANE_STANDIN_INSTALLER_EXIT")) return code;
    const fs::path dir = local_app_data() / "Kelvane";
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return 3;
    const std::string omit = env("KELVANE_STANDIN_INSTALLER_OMIT").value_or("");
    for (const char* name : {"Kelvane.exe", "KelvaneUninstall.exe", "uninstall.exe"}) {
        if (omit == name) continue;
        fs::copy_file(self, dir / name, fs::copy_options::overwrite_existing, ec);
        if (ec) return 3;
    }
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kUninstallKey, "DisplayName", "Kelvane");
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kUninstallKey, "DisplayVersion", "0.1.0");
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kUninstallKey, "DisplayIcon", (dir / "Kelvane.exe").string());
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kUninstallKey, "InstallLocation", dir.string());
    pf::RegSetKeyValueW(pf::HKEY_CURRENT_USER, kUninstallKey, "UninstallString",
                        "\"" + (dir / "KelvaneUninstall.exe").string() + "\"");
    return 0;
}

int uninstall(const fs::path& self, const std::string& args) {
    if (int code = exit_code_from("KELVANE_STANDIN_UNINSTALL_EXIT")) return code;
    // "_?=" takes the rest of the line as the folder, spaces included.
    const auto at = args.find("_?=");
    const fs::path dir = at == std::string::npos ? self.parent_path() : fs::path(args.substr(at + 3));
    std::error_code ec;
    if (!env("KELVANE_STANDIN_UNINSTALL_KEEP")) fs::remove(dir / "Kelvane.exe", ec);
    fs::remove(dir / "KelvaneUninstall.exe", ec);
    pf::RegDeleteTreeW(pf::HKEY_CURRENT_USER, kUninstallKey);
    pf::RegDeleteKeyValueW(pf::HKEY_CURRENT_USER, kRunKey, "Kelvane");
    return 0;
}

}  // namespace

int main(int, char** argv) {
    const std::string line = pf::GetCommandLineW().value_or("");
    const fs::path self = pf::own_executable_path().value_or(argv[0]);
    // The name it was started under; the file itself may be a copy under another name.
    const std::string name = fs::path(argv[0]).filename().string();
    if (name.rfind("Kelvane_", 0) == 0 && name.find("_setup_") != std::string::npos) {
        note_run("installer", line);
        return install(self);
    }
    if (name == "uninstall.exe") {
        note_run("uninstall.exe", line);
        return uninstall(self, tail_of(line));
    }
    note_run(name, line);
    return 0;
}
