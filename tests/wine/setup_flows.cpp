// Test helper under Wine: runs the setup program's install or uninstall flow as its page's
// `install` and `uninstall` commands run them, without a page (Wine has no web view
// runtime). Writes each stage and the outcome to standard output; ends with 0 on success.
// Usage: setup_flows.exe install [choices JSON] | setup_flows.exe uninstall <wipe: 0|1>
#include <chrono>
#include <cstdio>
#include <expected>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/text.hpp"
#include "setup/install_flow.hpp"
#include "setup/setup_common.hpp"
#include "setup/uninstall_flow.hpp"

namespace setup = kelvane::setup;

int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.push_back(kelvane::base::utf16_to_utf8(reinterpret_cast<const char16_t*>(argv[i])));
    if (args.size() < 2) return 2;
    setup::set_launch_args({args[0]});
    setup::FlowHooks hooks;
    hooks.emit = [](std::string_view stage) {
        std::printf("stage %.*s\n", static_cast<int>(stage.size()), stage.data());
        std::fflush(stdout);
    };
    hooks.sleep = [](std::chrono::milliseconds ms) { std::this_thread::sleep_for(ms); };
    std::expected<void, std::string> done = std::unexpected(std::string("unknown flow"));
    if (args[1] == "install") {
        std::optional<kelvane::base::Json> choices;
        if (args.size() > 2) choices = kelvane::base::Json::parse(args[2]);
        done = setup::run_install_with(hooks, setup::packaged_installer(), choices);
    } else if (args[1] == "uninstall" && args.size() > 2) {
        done = setup::run_uninstall_with(hooks, args[2] == "1", setup::resolve_install_dir());
    }
    std::printf("%s\n", done ? "done" : ("error " + done.error()).c_str());
    return done ? 0 : 1;
}
