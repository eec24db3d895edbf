#include "app/setup_program.hpp"

#include <memory>

#include "app/screen.hpp"
#include "app/setup_host.hpp"
#include "base/env.hpp"
#include "context/assets.hpp"
#include "setup/setup_context.hpp"
#include "setup/setup_main.hpp"
#include "shell/host/browser/browser_host.hpp"

namespace kelvane::app {

void setup_program_main(std::vector<std::string> args, setup::SetupMode mode) {
    auto host = std::make_shared<std::shared_ptr<shell::host::BrowserHost>>();
    setup::SetupMainOptions options;
    options.args = std::move(args);
    options.mode = mode;
    options.assets = &context::setup_asset_table();
    options.make_host =
        [host,
         mode](const context::AppContext& ctx) -> std::expected<std::shared_ptr<shell::WebViewHost>, std::string> {
        // The platform's own web view where it has one; without its runtime the program
        // cannot show its page and ends.
        auto platform = make_setup_view_host(ctx, mode, setup::webview_data_folder(mode));
        if (!platform || *platform) return platform;
        shell::host::BrowserHostOptions o;
        // Port 0 asks for any free port, so that several copies can run side by side.
        if (base::env_get("KELVANE_HOST_PORT") == std::optional<std::string>("0")) o.port = 0;
        const context::AssetTable* table = ctx.assets;
        o.lookup = [table](std::string_view path) { return context::lookup_asset_in(*table, path); };
        o.lookup_brotli = [table](std::string_view path) { return context::lookup_asset_brotli_in(*table, path); };
        o.global_script = ctx.shell.inject_global_script;
        o.screen = make_screen_source();
        auto made = std::make_shared<shell::host::BrowserHost>(std::move(o));
        watch_screen_changes(made);
        *host = made;
        return made;
    };
    options.start_host = [host]() -> std::expected<void, std::string> {
        if (!*host) return {};
        if (auto started = (*host)->start(); !started) return started;
        publish_screen_address(**host);
        return {};
    };
    setup::setup_main(std::move(options));
}

}  // namespace kelvane::app
