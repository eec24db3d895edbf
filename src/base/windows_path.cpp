#include "base/windows_path.hpp"

#include "base/text.hpp"

namespace kelvane::base {

namespace {

bool is_drive_prefix(std::string_view path) {
    if (path.size() < 2 || path[1] != ':') return false;
    const char c = path[0];
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Where the extension's dot is in a file name, or npos.
std::size_t extension_dot(std::string_view name) {
    if (name == "..") return std::string_view::npos;
    const std::size_t dot = name.rfind('.');
    return dot == 0 ? std::string_view::npos : dot;
}

bool is_device_name(std::string_view name) {
    // The device is the part before the first dot, spaces before that dot ignored.
    std::string_view base = name.substr(0, name.find('.'));
    while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
    for (std::string_view device : {"CON", "PRN", "AUX", "NUL"})
        if (ascii_iequals(base, device)) return true;
    for (std::string_view port : {"COM", "LPT"}) {
        if (base.size() < 4 || !ascii_iequals(base.substr(0, 3), port)) continue;
        const std::string_view n = base.substr(3);
        if (n.size() == 1 && n[0] >= '0' && n[0] <= '9') return true;
        if (n == "\u00B9" || n == "\u00B2" || n == "\u00B3") return true;
    }
    return false;
}

}  // namespace

bool is_windows_file_name(std::string_view name) {
    if (name.empty() || !is_valid_utf8(name)) return false;
    if (utf8_to_utf16(name).size() > 255) return false;
    for (const char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || std::string_view("<>:\"/\\|?*").find(c) != std::string_view::npos) return false;
    }
    if (name.back() == '.' || name.back() == ' ') return false;
    return !is_device_name(name);
}

std::string_view path_file_name(std::string_view path) {
    if (is_drive_prefix(path)) path.remove_prefix(2);
    const std::size_t sep = path.find_last_of("\\/");
    return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

std::string_view path_stem(std::string_view path) {
    const std::string_view name = path_file_name(path);
    return name.substr(0, extension_dot(name));
}

std::string_view path_extension(std::string_view path) {
    const std::string_view name = path_file_name(path);
    const std::size_t dot = extension_dot(name);
    return dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
}

bool path_has_extension(std::string_view path, std::string_view extension) {
    const std::string_view name = path_file_name(path);
    // "a." has an empty extension, which is not the same as having none.
    if (extension_dot(name) == std::string_view::npos) return false;
    return ascii_iequals(path_extension(path), extension);
}

}  // namespace kelvane::base
