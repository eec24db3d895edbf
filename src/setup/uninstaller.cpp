#include "setup/uninstaller.hpp"

#include <system_error>

#include "base/env.hpp"
#include "base/text.hpp"
#include "platform/process.hpp"
#include "setup/setup_common.hpp"
#include "setup/uninstall_flow.hpp"

namespace kelvane::setup {

namespace fs = std::filesystem;
namespace pf = kelvane::platform;

namespace {

// The code points Unicode counts as white space (the UTF-8 forms of those above ASCII).
std::size_t white_at(std::string_view s, std::size_t i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c == ' ' || (c >= 0x09 && c <= 0x0D)) return 1;
    auto starts = [&](std::string_view seq) { return s.substr(i, seq.size()) == seq; };
    for (std::string_view seq : {"\xC2\x85", "\xC2\xA0"})
        if (starts(seq)) return 2;
    if (starts("\xE1\x9A\x80") || starts("\xE2\x80\xA8") || starts("\xE2\x80\xA9") || starts("\xE2\x80\xAF") ||
        starts("\xE2\x81\x9F") || starts("\xE3\x80\x80"))
        return 3;
    if (s.substr(i, 2) == "\xE2\x80" && i + 2 < s.size()) {
        const unsigned char d = static_cast<unsigned char>(s[i + 2]);
        if (d >= 0x80 && d <= 0x8A) return 3;  // U+2000..U+200A
    }
    return 0;
}

std::string_view trim_white(std::string_view s) {
    std::size_t b = 0;
    while (b < s.size()) {
        const std::size_t n = white_at(s, b);
        if (!n) break;
        b += n;
    }
    s.remove_prefix(b);
    // From the back: find the last position that does not start white space.
    std::size_t end = 0, i = 0;
    while (i < s.size()) {
        const std::size_t n = white_at(s, i);
        if (n) {
            i += n;
        } else {
            ++i;
            while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
            end = i;
        }
    }
    return s.substr(0, end);
}

}  // namespace

std::string raw_argument_text(const std::optional<std::string>& command_line) {
    if (!command_line) return {};
    std::string_view s = trim_white(*command_line);
    std::string_view rest;
    if (!s.empty() && s.front() == '"') {
        const auto close = s.find('"', 1);
        if (close == std::string_view::npos) return {};
        rest = s.substr(close + 1);
    } else {
        std::size_t i = 0;
        while (i < s.size() && !white_at(s, i)) ++i;
        rest = s.substr(i);
    }
    return std::string(trim_white(rest));
}

std::string temp_copy_name(platform::DWORD pid) { return "KelvaneUninstall-" + std::to_string(pid) + ".exe"; }

std::expected<void, std::string> install_unavailable() {
    return std::unexpected(std::string("Это программа удаления."));
}

UninstallerStart uninstaller_prelude(const std::vector<std::string>& args) {
    const std::string raw = raw_argument_text(pf::GetCommandLineW());
    const bool has_dir = dir_argument(args).has_value();
    auto own = pf::own_executable_path();
    std::optional<fs::path> folder;
    if (own) {
        fs::path f = base::path_from_utf8(*own).parent_path();
        if (!f.empty()) folder = f;
    }

    if (!raw.empty() && !has_dir) {
        // Hands the line on to the packaged uninstaller; dry mode does not matter here.
        if (!folder) return {UninstallerStart::Exit, 2};
        const fs::path uninstaller = *folder / "uninstall.exe";
        std::error_code ec;
        if (!fs::exists(uninstaller, ec)) return {UninstallerStart::Exit, 2};
        pf::StartProcess run;
        run.argv = {base::path_to_utf8(uninstaller)};
        run.raw_arguments = raw;
        auto pid = pf::start_process(run);
        if (!pid) return {UninstallerStart::Exit, 2};
        const auto code = pf::wait_for_process(*pid, -1).exit_code;
        return {UninstallerStart::Exit, static_cast<int>(code.value_or(2))};
    }

    if (dry() || has_dir || !folder || !own) return {};
    const fs::path temp = base::temp_dir();
    if (temp.empty()) return {};
    const fs::path copy = temp / temp_copy_name(pf::GetCurrentProcessId());
    std::error_code ec;
    fs::copy_file(base::path_from_utf8(*own), copy, fs::copy_options::overwrite_existing, ec);
    if (ec) return {};
    pf::StartProcess start;
    start.argv = {base::path_to_utf8(copy), "--dir", base::path_to_utf8(*folder)};
    // Started from its install folder (as a double click in it starts it), the copy would
    // hold that folder as its working folder, and a folder in use cannot be removed.
    start.working_dir = base::path_to_utf8(temp);
    if (!pf::start_process(start)) return {};  // the copy stays; the UI runs here
    return {UninstallerStart::Exit, 0};
}

}  // namespace kelvane::setup
