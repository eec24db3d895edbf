#include "base/env.hpp"

#include <cstdlib>
#include <system_error>

#include "base/text.hpp"

namespace kelvane::base {

std::optional<std::string> env_get(std::string_view name) {
#ifdef _WIN32
    // The narrow environment is in the ANSI code page; user folders often are not.
    const std::u16string wide = utf8_to_utf16(name);
    const std::wstring wname(wide.begin(), wide.end());
    const wchar_t* v = _wgetenv(wname.c_str());
    if (!v) return std::nullopt;
    const std::wstring_view wv(v);
    return utf16_to_utf8(std::u16string(wv.begin(), wv.end()));
#else
    const char* v = std::getenv(std::string(name).c_str());
    if (!v) return std::nullopt;
    return std::string(v);
#endif
}

std::filesystem::path temp_dir() {
    std::error_code ec;
    auto p = std::filesystem::temp_directory_path(ec);
    if (ec) return {};
    return p;
}

}  // namespace kelvane::base
