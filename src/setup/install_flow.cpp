#include "setup/install_flow.hpp"

#include <chrono>
#include <thread>

#include "base/env.hpp"
#include "base/text.hpp"
#include "setup/setup_common.hpp"

namespace kelvane::setup {

std::expected<void, std::string> run_install(const shell::ShellHandle& app, std::optional<base::Json> choices) {
    // Not built yet: the packaged installer, its run and the settings merge. A dry run
    // already paces its three stages, so that the page can be exercised; a real run stops
    // at the unpack step, whose failure it reports.
    using namespace std::chrono_literals;
    emit_stage(app, kStageUnpack);
    if (!dry()) {
        if (base::temp_dir().empty())
            return std::unexpected(std::string("Не удалось распаковать установщик: временная папка не найдена"));
        return std::unexpected(std::string("Не удалось распаковать установщик: установщик не встроен в эту сборку"));
    }
    std::this_thread::sleep_for(600ms);
    emit_stage(app, kStageInstall);
    std::this_thread::sleep_for(1800ms);
    emit_stage(app, kStageConfigure);
    if (!choices || !choices->is_object()) return {};
    std::this_thread::sleep_for(400ms);
    return {};
}

std::string main_exe_path() {
    // Not built yet: DisplayIcon of the uninstall key; only the default path for now.
    auto local = base::env_get("LOCALAPPDATA").value_or("");
    return base::path_to_utf8(base::path_from_utf8(local) / "Kelvane" / "Kelvane.exe");
}

}  // namespace kelvane::setup
