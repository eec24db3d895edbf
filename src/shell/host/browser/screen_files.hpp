#pragma once
// The virtual screen's page, script and style sheet, compiled in from screen/.
#include <string_view>

namespace kelvane::shell::host {

std::string_view screen_html();
std::string_view screen_js();
std::string_view screen_css();
// The shell's script interface for plain pages (see BrowserHostOptions::global_script).
std::string_view global_js();
// Put into every view's page: the page sees its monitor's scale on the virtual screen.
std::string_view view_scale_js();

}  // namespace kelvane::shell::host
