#include <string>
#include <vector>

#include "app/setup_program.hpp"
#include "setup/uninstaller.hpp"

// KelvaneUninstall: the setup program's code in uninstall mode, after its own start steps.
int main(int argc, char** argv) {
    std::vector<std::string> args(argv, argv + argc);
    const auto start = kelvane::setup::uninstaller_prelude(args);
    if (start.kind == kelvane::setup::UninstallerStart::Exit) return start.exit_code;
    kelvane::app::setup_program_main(std::move(args), kelvane::setup::SetupMode::Uninstall);
}
