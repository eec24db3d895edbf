#include "usage/gating.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/text.hpp"
#include "platform/process_snapshot.hpp"

namespace kelvane::usage {

namespace {

bool all_digits(std::string_view s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

// An optional sign (only "+" when `minus` is false) and ASCII digits that fit 64 bits.
std::optional<std::int64_t> read_int(std::string_view s, bool minus) {
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || (minus && s.front() == '-'))) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (!all_digits(s)) return std::nullopt;
    std::uint64_t magnitude = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    const auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    if (negative) {
        if (magnitude > max + 1) return std::nullopt;
        return magnitude == max + 1 ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(magnitude);
    }
    if (magnitude > max) return std::nullopt;
    return static_cast<std::int64_t>(magnitude);
}

// Decimal seconds such as 07 or 07.125; nothing for anything else.
std::optional<double> read_seconds(std::string_view s) {
    std::string_view digits = s;
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) digits.remove_prefix(1);
    const auto dot = digits.find('.');
    const std::string_view whole = digits.substr(0, dot);
    const std::string_view frac = dot == std::string_view::npos ? std::string_view() : digits.substr(dot + 1);
    if (!(all_digits(whole) || (whole.empty() && all_digits(frac)))) return std::nullopt;
    if (dot != std::string_view::npos && !frac.empty() && !all_digits(frac)) return std::nullopt;
    const std::string text(s);
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
    std::vector<std::string_view> out;
    std::size_t start = 0;
    while (true) {
        const auto at = s.find(sep, start);
        out.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
        if (at == std::string_view::npos) break;
        start = at + 1;
    }
    return out;
}

// Days from 1970-01-01 in the proleptic Gregorian calendar; month and day as read, even
// out of their ranges. Years counted from March, eras of 400 years. Year, month and day are
// never negative here (no "-" reads as part of them); far-out values wrap around in 64 bits
// rather than overflow.
std::uint64_t days_from_civil(std::int64_t y, std::int64_t m, std::int64_t d) {
    if (m <= 2) {
        y -= 1;
        m += 12;
    }
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t yoe = y - era * 400;
    const std::uint64_t doy =
        (153u * (static_cast<std::uint64_t>(m) - 3u) + 2u) / 5u + static_cast<std::uint64_t>(d) - 1u;
    const std::uint64_t doe = static_cast<std::uint64_t>(yoe * 365 + yoe / 4 - yoe / 100) + doy;
    return static_cast<std::uint64_t>(era) * 146097u + doe - 719468u;
}

}  // namespace

std::int64_t parse_iso_ms(const base::Json& value) {
    if (!value.is_string()) return 0;
    const std::string& text = value.get_ref<const std::string&>();
    std::string_view sv = text;

    const auto t = sv.find('T');
    const std::string_view date = sv.substr(0, t);
    const std::string_view time = t == std::string_view::npos ? std::string_view("00:00:00") : sv.substr(t + 1);

    std::int64_t ymd[3] = {1970, 1, 1};
    int found = 0;
    for (std::string_view piece : split(date, '-')) {
        if (found == 3) break;
        if (auto v = read_int(piece, false)) ymd[found++] = *v;
    }

    std::size_t offset_at = time.find_first_of("+Z");
    if (offset_at == std::string_view::npos) {
        const auto minus = time.rfind('-');
        if (minus != std::string_view::npos && minus >= 6) offset_at = minus;
    }
    const std::string_view clock = time.substr(0, offset_at);
    const std::string_view offset = offset_at == std::string_view::npos ? std::string_view() : time.substr(offset_at);

    const auto parts = split(clock, ':');
    const std::int64_t hour = read_int(parts[0], true).value_or(0);
    const std::int64_t minute = parts.size() > 1 ? read_int(parts[1], true).value_or(0) : 0;
    const double second = parts.size() > 2 ? read_seconds(parts[2]).value_or(0.0) : 0.0;

    std::int64_t offset_minutes = 0;
    if (offset.size() >= 6) {
        const std::int64_t oh = read_int(offset.substr(1, 2), true).value_or(0);
        const std::int64_t om = read_int(offset.substr(4, 2), true).value_or(0);
        offset_minutes = oh * 60 + om;
        if (offset.front() == '-') offset_minutes = -offset_minutes;
    }

    // Signed 64-bit arithmetic that wraps (done unsigned): far-out fields give some value,
    // never undefined behaviour.
    const std::uint64_t days = days_from_civil(ymd[0], ymd[1], ymd[2]);
    const std::uint64_t whole = days * 86400u + static_cast<std::uint64_t>(hour) * 3600u +
                                static_cast<std::uint64_t>(minute) * 60u -
                                static_cast<std::uint64_t>(offset_minutes) * 60u;
    const double ms = static_cast<double>(static_cast<std::int64_t>(whole)) * 1000.0 + second * 1000.0;
    if (std::isnan(ms)) return 0;
    if (ms >= 9223372036854775807.0) return std::numeric_limits<std::int64_t>::max();
    if (ms <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(ms);
}

std::optional<std::vector<std::string>> gating_apps(const base::Json& options) {
    if (!options.is_object()) return std::nullopt;
    const auto show = options.find("show");
    if (show == options.end() || !show->is_string() || show->get_ref<const std::string&>() != "app")
        return std::nullopt;
    const auto apps = options.find("apps");
    if (apps == options.end() || !apps->is_array()) return std::nullopt;
    std::vector<std::string> list;
    for (const auto& a : *apps)
        if (a.is_string()) list.push_back(base::unicode_lower(a.get_ref<const std::string&>()));
    if (list.empty()) return std::nullopt;
    return list;
}

ExeNames running_exe_names() {
    ExeNames names;
    auto snapshot = platform::process_snapshot();
    if (!snapshot) return names;
    for (const auto& p : *snapshot) names.insert(base::unicode_lower(p.szExeFile));
    return names;
}

bool is_paused(const std::optional<std::vector<std::string>>& apps, const ExeNames& running) {
    if (!apps) return false;
    for (const auto& name : *apps)
        if (running.contains(name)) return false;
    return true;
}

}  // namespace kelvane::usage
