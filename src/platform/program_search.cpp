// Where a program named without a folder is found: the running program's folder, the
// Windows system folder, the Windows folder, then PATH (never the current folder).
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/env.hpp"
#include "base/text.hpp"
#include "base/windows_path.hpp"
#include "platform/process.hpp"

namespace kelvane::platform {

namespace fs = std::filesystem;

namespace {

// The folders of PATH are separated as the system separates them.
constexpr char kPathListSeparator = fs::path::preferred_separator == '\\' ? ';' : ':';
// Programs carry the ".exe" ending only where the system needs it.
constexpr bool kExecutablesWithoutEnding = fs::path::preferred_separator == '/';

// Something that is there and is no folder, as the system's search takes it.
bool exists_file(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    return !ec && fs::exists(st) && !fs::is_directory(st);
}

bool is_executable_file(const fs::path& p) {
    std::error_code ec;
    const auto st = fs::status(p, ec);
    if (ec || !fs::is_regular_file(st)) return false;
    constexpr auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
    return (st.permissions() & exec) != fs::perms::none;
}

std::vector<fs::path> split_path_list(std::string_view list) {
    std::vector<fs::path> out;
    std::size_t start = 0;
    while (start <= list.size()) {
        std::size_t end = list.find(kPathListSeparator, start);
        if (end == std::string_view::npos) end = list.size();
        if (end > start) out.push_back(base::path_from_utf8(list.substr(start, end - start)));
        start = end + 1;
    }
    return out;
}

}  // namespace

SearchPlaces default_search_places() {
    SearchPlaces places;
    if (auto exe = own_executable_path()) places.program_dir = base::path_from_utf8(*exe).parent_path();
    if (auto root = base::env_get("SystemRoot"); root && !root->empty()) {
        places.windows_dir = base::path_from_utf8(*root);
        places.system_dir = *places.windows_dir / "System32";
    }
    if (auto path = base::env_get("PATH")) places.path_dirs = split_path_list(*path);
    places.bare_name_fallback = kExecutablesWithoutEnding;
    return places;
}

std::expected<fs::path, std::string> find_executable(std::string_view program, const SearchPlaces& places) {
    const fs::path name = base::path_from_utf8(program);
    if (name.has_parent_path() || name.has_root_path()) {
        std::error_code ec;
        fs::path full = fs::absolute(name, ec);
        if (ec) full = name;
        if (!base::path_has_extension(program, "exe")) {
            fs::path with_exe = full;
            with_exe += ".exe";
            if (exists_file(with_exe)) return with_exe;
        }
        return full;
    }
    const bool has_dot = program.find('.') != std::string_view::npos;
    auto in = [&](const fs::path& dir) -> std::optional<fs::path> {
        if (dir.empty()) return std::nullopt;
        if (has_dot) {
            fs::path p = dir / name;
            if (exists_file(p)) return p;
            return std::nullopt;
        }
        fs::path p = dir / name;
        p += ".exe";
        if (exists_file(p)) return p;
        if (places.bare_name_fallback && !program.empty()) {
            p = dir / name;
            if (is_executable_file(p)) return p;
        }
        return std::nullopt;
    };
    if (auto p = in(places.program_dir)) return *p;
    if (places.system_dir)
        if (auto p = in(*places.system_dir)) return *p;
    if (places.windows_dir)
        if (auto p = in(*places.windows_dir)) return *p;
    for (const auto& dir : places.path_dirs)
        if (auto p = in(dir)) return *p;
    return std::unexpected(std::string("program not found"));
}

}  // namespace kelvane::platform
