// The stand-in desktop has no web view of its own: the browser host shows the page.
#include "app/setup_host.hpp"

namespace kelvane::app {

std::expected<std::shared_ptr<shell::WebViewHost>, std::string> make_setup_view_host(const context::AppContext&,
                                                                                     setup::SetupMode,
                                                                                     const std::filesystem::path&) {
    return nullptr;
}

}  // namespace kelvane::app
