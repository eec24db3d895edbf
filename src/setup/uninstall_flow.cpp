#include "setup/uninstall_flow.hpp"

#include <chrono>
#include <thread>

#include "base/env.hpp"
#include "base/text.hpp"
#include "setup/setup_common.hpp"

namespace kelvane::setup {

std::expected<void, std::string> run_uninstall(const shell::ShellHandle& app, bool wipe) {
    // Not built yet: stopping the main program, the packaged uninstaller's run and the
    // clean-up. A dry run already paces its three stages; a real run stops where the
    // packaged uninstaller would be started.
    (void)wipe;
    using namespace std::chrono_literals;
    emit_stage(app, kStageClose);
    if (dry()) std::this_thread::sleep_for(700ms);
    emit_stage(app, kStageRestore);
    if (!dry()) {
        auto uninstaller = base::path_from_utf8(resolve_install_dir()) / "uninstall.exe";
        return std::unexpected("Не найден " + base::path_to_utf8(uninstaller) + ".");
    }
    std::this_thread::sleep_for(1600ms);
    emit_stage(app, kStageClean);
    std::this_thread::sleep_for(500ms);
    return {};
}

std::string resolve_install_dir() {
    // Not built yet: --dir, InstallLocation and the program's own folder; only the
    // default folder for now.
    auto local = base::env_get("LOCALAPPDATA").value_or("");
    return base::path_to_utf8(base::path_from_utf8(local) / "Kelvane");
}

}  // namespace kelvane::setup
