#include <string>
#include <vector>

#include "app/program.hpp"
#include "base/process_end.hpp"
#include "base/text.hpp"
#include "platform/system.hpp"

// The Windows entry takes the arguments as UTF-16.
int wmain(int argc, wchar_t** argv) {
    // Before any window exists, so every rectangle and monitor is in physical pixels.
    kelvane::platform::enable_per_monitor_dpi_awareness();
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(kelvane::base::utf16_to_utf8(reinterpret_cast<const char16_t*>(argv[i])));
    kelvane::base::end_process(kelvane::app::program_main(std::move(args)));
}
