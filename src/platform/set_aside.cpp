#include <chrono>
#include <cstdio>

#include "base/text.hpp"
#include "platform/files.hpp"

namespace kelvane::platform {

namespace {

std::string time_stamp() {
    using namespace std::chrono;
    const auto now = floor<seconds>(system_clock::now());
    const auto day = floor<days>(now);
    const year_month_day ymd{day};
    const hh_mm_ss hms{now - day};
    char buf[40];
    std::snprintf(buf, sizeof buf, "%04d%02u%02u-%02d%02d%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

}  // namespace

std::expected<std::filesystem::path, std::string> set_file_aside(const std::filesystem::path& target,
                                                                 const std::string& prefix,
                                                                 const std::optional<std::string>& name) {
    const std::filesystem::path dir = target.parent_path();
    if (name) {
        const std::filesystem::path p = dir / base::path_from_utf8(*name);
        auto moved = move_file_no_replace(target, p);
        if (!moved) return std::unexpected(std::move(moved.error().text));
        return p;
    }
    const std::string stem = prefix + "-" + time_stamp();
    const std::string ext = base::path_to_utf8(target.extension());
    for (int n = 1; n < 1000; ++n) {
        std::filesystem::path p =
            dir / base::path_from_utf8(n == 1 ? stem + ext : stem + "-" + std::to_string(n) + ext);
        auto moved = move_file_no_replace(target, p);
        if (moved) return p;
        if (!moved.error().exists) return std::unexpected(std::move(moved.error().text));
    }
    return std::unexpected("no free name for " + stem + ext);
}

}  // namespace kelvane::platform
