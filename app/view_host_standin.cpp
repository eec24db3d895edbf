// The stand-in desktop has no web view of its own: the browser host shows every view.
#include "app/view_host.hpp"

namespace kelvane::app {

std::shared_ptr<shell::WebViewHost> make_platform_view_host(const context::AppContext&) { return nullptr; }
void tell_about_missing_view_runtime() {}

}  // namespace kelvane::app
