#include "setup/setup_common.hpp"

#include <nlohmann/json.hpp>

#include "base/env.hpp"
#include "base/files.hpp"
#include "base/guarded.hpp"
#include "base/text.hpp"
#include "platform/registry.hpp"

namespace kelvane::setup {
namespace {

base::Guarded<std::vector<std::string>> g_args;

// A value larger than this buffer (1024 UTF-16 units with the NUL) is not read.
constexpr platform::DWORD kValueBufferBytes = 2048;

std::filesystem::path appdata_child(std::string_view name) {
    auto appdata = base::env_get("APPDATA");
    if (!appdata || appdata->empty()) return {};
    return base::path_from_utf8(*appdata) / base::path_from_utf8(name);
}

// Unicode white space (the characters with the White_Space property).
bool is_unicode_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

}  // namespace

bool dry() { return base::env_get("KELVANE_SETUP_DRY").has_value(); }

std::filesystem::path settings_dir() { return appdata_child("Kelvane"); }
std::filesystem::path old_settings_dir() { return appdata_child("Corvalt"); }

std::optional<base::Json> read_settings(const std::filesystem::path& folder) {
    if (folder.empty()) return std::nullopt;
    auto text = base::read_file(folder / "settings.json");
    if (!text) return std::nullopt;
    // The parser refuses text that is not UTF-8 as well as text that is not JSON.
    base::Json value = base::Json::parse(*text, nullptr, false);
    if (value.is_discarded()) return std::nullopt;
    return value;
}

std::string trim_uninstall_text(std::string_view text) {
    // Trim white space first (code point by code point), then the quotes: blanks inside
    // the quotes stay.
    std::size_t begin = 0, end = text.size();
    for (;;) {
        std::size_t pos = begin;
        bool valid = true;
        if (pos >= end) break;
        char32_t c = base::utf8_next(text, pos, valid);
        if (!valid || !is_unicode_space(c)) break;
        begin = pos;
    }
    while (end > begin) {
        // Step back to the start of the last code point.
        std::size_t start = end - 1;
        while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        std::size_t pos = start;
        bool valid = true;
        char32_t c = base::utf8_next(text, pos, valid);
        if (!valid || pos != end || !is_unicode_space(c)) break;
        end = start;
    }
    while (begin < end && text[begin] == '"') ++begin;
    while (end > begin && text[end - 1] == '"') --end;
    return std::string(text.substr(begin, end - begin));
}

std::optional<std::string> read_uninstall_value(std::string_view name) {
    auto value = platform::RegGetValueW(platform::HKEY_CURRENT_USER, kUninstallKey, name, platform::RRF_RT_REG_SZ);
    if (!value || value->type != platform::REG_SZ) return std::nullopt;
    if (value->byte_count > kValueBufferBytes) return std::nullopt;
    // The text comes decoded (invalid UTF-16 units already replaced) without its NUL.
    return trim_uninstall_text(value->text);
}

void emit_stage(const shell::ShellHandle& app, std::string_view stage) {
    try {
        app.emit_all("stage", base::Json(std::string(stage)));
    } catch (...) {
        // A stage the page misses only shortens its animation; the flow goes on.
    }
}

std::vector<std::string> launch_args() { return g_args.get(); }

void set_launch_args(std::vector<std::string> args) { g_args.set(std::move(args)); }

}  // namespace kelvane::setup
