// The uninstaller's start without its window: the pass-through and relaunch steps as the
// uninstaller runs them; where the uninstaller would show its UI, this program notes how it
// was started (to <stand-in root>/probe-runs.jsonl), then runs the exit handler as the
// window's closing would, and ends.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "platform/process.hpp"
#include "setup/self_delete.hpp"
#include "setup/setup_common.hpp"
#include "setup/uninstaller.hpp"

int main(int argc, char** argv) {
    namespace setup = kelvane::setup;
    std::vector<std::string> args(argv, argv + argc);
    setup::set_launch_args(args);
    const auto start = setup::uninstaller_prelude(args);
    if (start.kind == setup::UninstallerStart::Exit) return start.exit_code;
    if (const char* root = std::getenv("KELVANE_SIM_ROOT")) {
        std::ofstream out(std::filesystem::path(root) / "probe-runs.jsonl", std::ios::app);
        out << nlohmann::json{{"args", args},
                              {"command_line", kelvane::platform::GetCommandLineW().value_or("")},
                              {"program", kelvane::platform::own_executable_path().value_or("")},
                              {"working_dir", std::filesystem::current_path().string()}}
                   .dump()
            << '\n';
    }
    const auto webview = kelvane::base::temp_dir() / "kelvane-uninstall-webview";
    std::filesystem::create_directories(webview / "EBWebView");
    setup::delete_self_on_exit(webview, args)(kelvane::shell::ShellHandle(),
                                              kelvane::shell::RunEvent{kelvane::shell::RunEventKind::Exit, 0});
    return 0;
}
