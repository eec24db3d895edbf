#include "platform/win32/common.hpp"

#include <shellapi.h>

namespace kelvane::platform {

using namespace win32;

std::intptr_t ShellExecuteW(HWND hwnd, std::string_view verb, std::string_view file, std::string_view parameters,
                            std::string_view directory, int show_cmd) {
    const std::wstring v = wide(verb), f = wide(file), p = wide(parameters), d = wide(directory);
    auto r =
        ::ShellExecuteW(to_win(hwnd), verb.empty() ? nullptr : v.c_str(), f.c_str(),
                        parameters.empty() ? nullptr : p.c_str(), directory.empty() ? nullptr : d.c_str(), show_cmd);
    return reinterpret_cast<std::intptr_t>(r);
}

}  // namespace kelvane::platform
