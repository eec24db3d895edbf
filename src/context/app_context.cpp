#include "context/app_context.hpp"

#include <charconv>
#include <optional>

#include "base/guarded.hpp"

namespace kelvane::context {
namespace {

base::Guarded<std::optional<std::string>> g_test_pubkey;

std::string updater_pubkey() {
    return g_test_pubkey.with([](const auto& key) { return key ? *key : std::string(kUpdaterPubkey); });
}

}  // namespace

std::optional<std::array<int, 3>> parse_version(std::string_view text) {
    std::array<int, 3> parts{};
    const char* p = text.data();
    const char* end = text.data() + text.size();
    for (std::size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) {
            if (p == end || *p != '.') return std::nullopt;
            ++p;
        }
        if (p == end || *p < '0' || *p > '9') return std::nullopt;
        auto [next, ec] = std::from_chars(p, end, parts[i]);
        if (ec != std::errc{}) return std::nullopt;
        p = next;
    }
    if (p != end) return std::nullopt;
    return parts;
}

AppContext make_app_context(const AssetTable& assets) {
    AppContext ctx;
    ctx.version_numbers = parse_version(kVersion).value_or(std::array<int, 3>{});
    ctx.updater.pubkey = updater_pubkey();
    ctx.updater.windows_install_mode = std::string(kInstallMode);
    ctx.assets = &assets;
    ctx.default_window_icon = load_default_window_icon();
    ctx.permission_check = &permission_allows;
    ctx.opener_scope = &opener_url_allowed;
    return ctx;
}

namespace detail {
void set_updater_pubkey_for_tests(std::optional<std::string> base64_pubkey) {
    g_test_pubkey.set(std::move(base64_pubkey));
}
}  // namespace detail

}  // namespace kelvane::context
