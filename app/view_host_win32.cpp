#include "app/view_host.hpp"

#include "base/diag.hpp"
#include "base/env.hpp"
#include "context/assets.hpp"
#include "shell/host/webview2/webview2_host.hpp"

namespace kelvane::app {

std::shared_ptr<shell::WebViewHost> make_platform_view_host(const context::AppContext& ctx) {
    shell::host::webview2::WebView2HostOptions o;
    o.lookup = [](std::string_view path) { return context::lookup_asset(path); };
    if (ctx.assets)
        for (auto hash : ctx.assets->inline_script_hashes) o.inline_script_hashes.emplace_back(hash);
    o.local_app_data = base::env_get("LOCALAPPDATA").value_or("");
    o.identifier = std::string(ctx.identifier);
    auto host = shell::host::webview2::make_webview2_host(std::move(o));
    if (!host) {
        base::diag("webview", host.error() + "; the views stay with the browser host");
        return nullptr;
    }
    return *host;
}

}  // namespace kelvane::app
