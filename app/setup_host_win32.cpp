#include "app/setup_host.hpp"

#include "base/diag.hpp"
#include "base/text.hpp"
#include "context/assets.hpp"
#include "shell/host/webview2/webview2_host.hpp"

namespace kelvane::app {

namespace wv = shell::host::webview2;

std::expected<std::shared_ptr<shell::WebViewHost>, std::string> make_setup_view_host(
    const context::AppContext& ctx, setup::SetupMode mode, const std::filesystem::path& data_folder) {
    static const context::AssetTable empty{};
    const context::AssetTable* table = ctx.assets ? ctx.assets : &empty;
    wv::WebView2HostOptions o;
    o.lookup = [table](std::string_view path) { return context::lookup_asset_in(*table, path); };
    for (auto hash : table->inline_script_hashes) o.inline_script_hashes.emplace_back(hash);
    o.identifier = std::string(ctx.identifier);
    o.loader_folder = base::path_to_utf8(data_folder);
    // The setup program runs from the user's downloads, the uninstaller's copy from the
    // temporary folder: other programs' files lie beside both.
    o.loader_beside = false;
    o.global_script = ctx.shell.inject_global_script;
    auto host = wv::make_webview2_host(std::move(o));
    if (host) return *host;
    base::diag("webview", host.error().reason);
    if (host.error().no_runtime)
        wv::show_runtime_missing(ctx.product_name, wv::runtime_missing_text(mode == setup::SetupMode::Uninstall
                                                                                ? wv::RuntimeMissingProgram::Uninstaller
                                                                                : wv::RuntimeMissingProgram::Setup));
    return std::unexpected(host.error().reason);
}

}  // namespace kelvane::app
