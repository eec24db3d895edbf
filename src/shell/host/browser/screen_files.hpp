#pragma once
// The virtual screen's page, script and style sheet, compiled in from screen/.
#include <string_view>

namespace kelvane::shell::host {

// The page, with its script and style sheet inline.
std::string_view screen_html();
std::string_view screen_js();
std::string_view screen_css();
// The shell's script interface for plain pages (see BrowserHostOptions::global_script).
std::string_view global_js();
// Put into every view's page: the page sees its monitor's scale on the virtual screen.
std::string_view view_scale_js();
// The policy sources ('sha256-...') of the page's inline script and style sheet and of the
// view-scale script.
std::string_view screen_script_hash();
std::string_view screen_style_hash();
std::string_view view_scale_js_hash();

}  // namespace kelvane::shell::host
