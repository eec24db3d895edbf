#include <string>
#include <vector>

#include "app/setup_program.hpp"
#include "base/text.hpp"
#include "setup/uninstaller.hpp"

// KelvaneUninstall on Windows: the arguments come as UTF-16.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(kelvane::base::utf16_to_utf8(reinterpret_cast<const char16_t*>(argv[i])));
    const auto start = kelvane::setup::uninstaller_prelude(args);
    if (start.kind == kelvane::setup::UninstallerStart::Exit) return start.exit_code;
    kelvane::app::setup_program_main(std::move(args), kelvane::setup::SetupMode::Uninstall);
}
