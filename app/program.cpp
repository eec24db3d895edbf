#include "app/program.hpp"

#include <memory>

#include "app/screen.hpp"
#include "app/view_host.hpp"
#include "base/env.hpp"
#include "context/app_context.hpp"
#include "context/assets.hpp"
#include "core/entry.hpp"
#include "shell/host/browser/browser_host.hpp"

namespace kelvane::app {

int program_main(std::vector<std::string> args, std::function<void(const shell::ShellHandle&)> after_setup) {
    auto host = std::make_shared<std::shared_ptr<shell::host::BrowserHost>>();
    core::EntryOptions options;
    options.args = std::move(args);
    options.assets = &context::compiled_asset_table();
    options.make_host = [host](const context::AppContext& ctx) -> std::shared_ptr<shell::WebViewHost> {
        // The platform's own web view where it has one; the browser host otherwise.
        if (auto platform = make_platform_view_host(ctx)) return platform;
        shell::host::BrowserHostOptions o;
        // Port 0 asks for any free port, so that several copies can run side by side
        // (each on its own stand-in desktop, as tests run them).
        if (base::env_get("KELVANE_HOST_PORT") == std::optional<std::string>("0")) o.port = 0;
        o.lookup = [](std::string_view path) { return context::lookup_asset(path); };
        o.lookup_brotli = [](std::string_view path) { return context::lookup_asset_brotli(path); };
        if (ctx.assets)
            for (auto hash : ctx.assets->inline_script_hashes) o.inline_script_hashes.emplace_back(hash);
        o.screen = make_screen_source();
        auto made = std::make_shared<shell::host::BrowserHost>(std::move(o));
        watch_screen_changes(made);
        *host = made;
        return made;
    };
    options.start_host = [host]() -> std::expected<void, std::string> {
        tell_about_missing_view_runtime();
        if (!*host) return {};
        return (*host)->start();
    };
    // The address goes out once the start has made every window: a screen opened then
    // comes with all of them in its page and loads their views at once, instead of
    // learning of most of them later over its connection. The workers start after it;
    // requests that come meanwhile wait for the end of the setup step.
    options.windows_made = [host](const shell::ShellHandle&) {
        if (*host) publish_screen_address(**host);
    };
    options.after_setup = std::move(after_setup);
    return core::run(std::move(options));
}

}  // namespace kelvane::app
