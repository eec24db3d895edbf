#include "bar/launcher.hpp"

#include <algorithm>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/process.hpp"
#include "platform/system.hpp"
#include "state/bar_css.hpp"

namespace kelvane::bar {

namespace pf = kelvane::platform;

std::string code_editor_name(std::string_view code_cmd_path) {
    std::string lower(code_cmd_path);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
    if (lower.find("cursor") != std::string::npos) return "Cursor";
    if (lower.find("vs code") != std::string::npos || lower.find("vscode") != std::string::npos) return "VS Code";
    return "Редактор кода";
}

base::OrderedJson home_apps() {
    base::OrderedJson list = base::OrderedJson::array();
    list.push_back({{"id", "terminal"}, {"name", "Терминал"}});
    if (auto code = state::find_code_cmd()) list.push_back({{"id", "editor"}, {"name", code_editor_name(*code)}});
    return list;
}

std::expected<void, std::string> home_run(std::string_view id) {
    pf::StartProcess start;
    if (id == "terminal") {
        start.argv = {"wt.exe"};
    } else if (id == "editor") {
        // The code.cmd found now, run in its own folder by its bare name: cmd.exe tries the
        // current folder first, so it is that file and no other on PATH. Its folder's name
        // never reaches cmd's command line, where & ( ) % ! would mean something (and where
        // not every cmd.exe reads carets alike).
        auto code = state::find_code_cmd();
        if (!code) return std::unexpected(std::string("Редактор кода не найден"));
        auto system = pf::GetSystemDirectoryW();
        if (!system) return std::unexpected(std::string("The system cannot find the path specified."));
        start.argv = {base::path_to_utf8(base::path_from_utf8(*system) / "cmd.exe")};
        start.working_dir = base::path_to_utf8(base::path_from_utf8(*code).parent_path());
        start.raw_arguments = "/c code.cmd";
        start.no_window = true;
    } else {
        return std::unexpected("unknown " + std::string(id));
    }
    auto pid = pf::start_process(start);
    if (!pid) return std::unexpected(pid.error());
    return {};
}

}  // namespace kelvane::bar
