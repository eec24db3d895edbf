#include <string>
#include <vector>

#include "app/setup_program.hpp"
#include "base/text.hpp"

// The Windows entry takes the arguments as UTF-16.
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(kelvane::base::utf16_to_utf8(reinterpret_cast<const char16_t*>(argv[i])));
    kelvane::app::setup_program_main(std::move(args), kelvane::setup::SetupMode::Install);
}
