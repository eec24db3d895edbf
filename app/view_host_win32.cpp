#include "app/view_host.hpp"

#include "base/diag.hpp"
#include "base/env.hpp"
#include "context/assets.hpp"
#include "platform/off_screen.hpp"
#include "shell/host/webview2/webview2_host.hpp"
#include "shell/spawn.hpp"

namespace kelvane::app {

namespace wv = shell::host::webview2;

namespace {
std::string g_missing_runtime_title;  // set once, before the main thread runs anything else
}

std::shared_ptr<shell::WebViewHost> make_platform_view_host(const context::AppContext& ctx) {
    wv::WebView2HostOptions o;
    o.lookup = [](std::string_view path) { return context::lookup_asset(path); };
    if (ctx.assets)
        for (auto hash : ctx.assets->inline_script_hashes) o.inline_script_hashes.emplace_back(hash);
    o.local_app_data = base::env_get("LOCALAPPDATA").value_or("");
    o.identifier = std::string(ctx.identifier);
    // The carried loader goes into the views' own user-data folder, which the uninstaller
    // removes.
    if (!o.local_app_data.empty()) o.loader_folder = o.local_app_data + "\\" + o.identifier;
    auto host = wv::make_webview2_host(std::move(o));
    if (host) return *host;
    base::diag("webview", host.error().reason + "; the views stay with the browser host");
    // Without a web view every window would paint nothing over the desktop: they stay
    // hidden, take no strip of the screen and leave Explorer's icons alone. The tray stays,
    // and the browser host shows the pages to whoever opens its address.
    platform::keep_windows_off_screen();
    if (host.error().no_runtime) g_missing_runtime_title = std::string(ctx.product_name);
    return nullptr;
}

void tell_about_missing_view_runtime() {
    if (g_missing_runtime_title.empty()) return;
    // The program goes on meanwhile: its tray is how the user quits it.
    shell::spawn_detached("runtime message", [title = g_missing_runtime_title] {
        wv::show_runtime_missing(title, wv::runtime_missing_text(wv::RuntimeMissingProgram::Main));
    });
}

}  // namespace kelvane::app
