#include "command/args.hpp"

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace kelvane::command {

using base::Json;

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason) {
    std::string s = "invalid args `";
    s += key;
    s += "` for command `";
    s += command;
    s += "`: ";
    s += reason;
    return s;
}

std::string missing_key_reason(std::string_view command, std::string_view key) {
    std::string s = "command ";
    s += command;
    s += " missing required key ";
    s += key;
    return s;
}

std::string bytes_payload_reason(std::string_view command, std::string_view key) {
    std::string s = "command ";
    s += command;
    s += " expected a value for key ";
    s += key;
    s += " but the IPC call used a bytes payload";
    return s;
}

namespace {

std::string invalid_value(const Json& v, std::string_view expected) {
    std::string s = "invalid value: ";
    s += base::json_found(v);
    s += ", expected ";
    s += expected;
    return s;
}

std::string invalid_length(std::size_t n, std::string_view expected) {
    std::string s = "invalid length ";
    s += std::to_string(n);
    s += ", expected ";
    s += expected;
    return s;
}

// An integer of the range [lo, hi]; a fraction is a type error, an integer out of range a
// value error, as the JSON reader words them.
template <class T>
std::expected<T, std::string> integer(const Json& v, std::string_view expected) {
    constexpr auto lo = static_cast<std::int64_t>(std::numeric_limits<T>::min());
    constexpr auto hi = static_cast<std::uint64_t>(std::numeric_limits<T>::max());
    if (v.is_number_unsigned()) {
        const auto n = v.get<std::uint64_t>();
        if (n <= hi) return static_cast<T>(n);
        return std::unexpected(invalid_value(v, expected));
    }
    if (v.is_number_integer()) {
        const auto n = v.get<std::int64_t>();
        if (n >= lo && (n < 0 || static_cast<std::uint64_t>(n) <= hi)) return static_cast<T>(n);
        return std::unexpected(invalid_value(v, expected));
    }
    return std::unexpected(base::json_invalid_type(v, expected));
}

std::expected<double, std::string> f64(const Json& v) {
    if (v.is_number()) return v.get<double>();
    return std::unexpected(base::json_invalid_type(v, "f64"));
}

template <std::size_t N>
std::expected<std::array<double, N>, std::string> numbers(const Json& v) {
    static const std::string expected = "an array of length " + std::to_string(N);
    if (!v.is_array()) return std::unexpected(base::json_invalid_type(v, expected));
    if (v.size() != N) return std::unexpected(invalid_length(v.size(), expected));
    std::array<double, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        auto x = f64(v[i]);
        if (!x) return std::unexpected(std::move(x.error()));
        out[i] = *x;
    }
    return out;
}

template <class T, class Read>
std::expected<std::vector<T>, std::string> list(const Json& v, Read read) {
    if (!v.is_array()) return std::unexpected(base::json_invalid_type(v, "a sequence"));
    std::vector<T> out;
    out.reserve(v.size());
    for (const auto& e : v) {
        auto x = read(e);
        if (!x) return std::unexpected(std::move(x.error()));
        out.push_back(std::move(*x));
    }
    return out;
}

// The value under `key`: the error is the full argument error text. Null when the key
// is missing (or the arguments are no object).
std::expected<const Json*, std::string> lookup(const shell::Request& r, std::string_view key) {
    if (r.has_bytes_body())
        return std::unexpected(invalid_args_text(key, r.command(), bytes_payload_reason(r.command(), key)));
    const Json& a = r.args();
    if (!a.is_object()) return nullptr;
    auto it = a.find(key);
    return it == a.end() ? nullptr : &*it;
}

template <class Read>
auto required(const shell::Request& r, std::string_view key, Read read)
    -> std::expected<typename std::invoke_result_t<Read, const Json&>::value_type, std::string> {
    auto v = lookup(r, key);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v) return std::unexpected(invalid_args_text(key, r.command(), missing_key_reason(r.command(), key)));
    auto x = read(**v);
    if (!x) return std::unexpected(invalid_args_text(key, r.command(), x.error()));
    return std::move(*x);
}

template <class Read>
auto optional(const shell::Request& r, std::string_view key, Read read)
    -> std::expected<std::optional<typename std::invoke_result_t<Read, const Json&>::value_type>, std::string> {
    auto v = lookup(r, key);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!*v || (*v)->is_null()) return std::nullopt;
    auto x = read(**v);
    if (!x) return std::unexpected(invalid_args_text(key, r.command(), x.error()));
    return std::move(*x);
}

}  // namespace

namespace read {

std::expected<std::string, std::string> text(const Json& v) { return base::json_read_string(v); }

std::expected<bool, std::string> boolean(const Json& v) { return base::json_read_bool(v); }

std::expected<std::int32_t, std::string> i32(const Json& v) { return integer<std::int32_t>(v, "i32"); }

std::expected<std::uint32_t, std::string> u32(const Json& v) { return integer<std::uint32_t>(v, "u32"); }

std::expected<float, std::string> f32(const Json& v) {
    if (!v.is_number()) return std::unexpected(base::json_invalid_type(v, "f32"));
    const double d = v.get<double>();
    // Beyond the float range the conversion is undefined in C++; IEEE rounding gives infinity.
    constexpr float inf = std::numeric_limits<float>::infinity();
    if (std::fabs(d) > std::numeric_limits<float>::max()) return d > 0 ? inf : -inf;
    return static_cast<float>(d);
}

std::expected<std::vector<std::string>, std::string> text_list(const Json& v) { return list<std::string>(v, text); }

std::expected<std::vector<ArgRect>, std::string> rect_list(const Json& v) {
    return list<ArgRect>(v, [](const Json& e) -> std::expected<ArgRect, std::string> {
        static constexpr std::string_view expected = "an array of length 4";
        if (!e.is_array()) return std::unexpected(base::json_invalid_type(e, expected));
        if (e.size() != 4) return std::unexpected(invalid_length(e.size(), expected));
        ArgRect out{};
        for (std::size_t i = 0; i < 4; ++i) {
            auto x = i32(e[i]);
            if (!x) return std::unexpected(std::move(x.error()));
            out[i] = *x;
        }
        return out;
    });
}

std::expected<std::array<double, 4>, std::string> four_numbers(const Json& v) { return numbers<4>(v); }

std::expected<std::array<double, 2>, std::string> two_numbers(const Json& v) { return numbers<2>(v); }

std::expected<std::vector<Json>, std::string> json_list(const Json& v) {
    if (!v.is_array()) return std::unexpected(base::json_invalid_type(v, "a sequence"));
    return v.get<std::vector<Json>>();
}

}  // namespace read

std::expected<std::string, std::string> arg_text(const shell::Request& r, std::string_view key) {
    return required(r, key, read::text);
}
std::expected<bool, std::string> arg_bool(const shell::Request& r, std::string_view key) {
    return required(r, key, read::boolean);
}
std::expected<std::int32_t, std::string> arg_i32(const shell::Request& r, std::string_view key) {
    return required(r, key, read::i32);
}
std::expected<std::uint32_t, std::string> arg_u32(const shell::Request& r, std::string_view key) {
    return required(r, key, read::u32);
}
std::expected<float, std::string> arg_f32(const shell::Request& r, std::string_view key) {
    return required(r, key, read::f32);
}
std::expected<std::optional<bool>, std::string> arg_opt_bool(const shell::Request& r, std::string_view key) {
    return optional(r, key, read::boolean);
}
std::expected<std::optional<float>, std::string> arg_opt_f32(const shell::Request& r, std::string_view key) {
    return optional(r, key, read::f32);
}
std::expected<std::optional<std::string>, std::string> arg_opt_text(const shell::Request& r, std::string_view key) {
    return optional(r, key, read::text);
}
std::expected<std::vector<std::string>, std::string> arg_text_list(const shell::Request& r, std::string_view key) {
    return required(r, key, read::text_list);
}
std::expected<std::vector<ArgRect>, std::string> arg_rect_list(const shell::Request& r, std::string_view key) {
    return required(r, key, read::rect_list);
}
std::expected<std::array<double, 4>, std::string> arg_four_numbers(const shell::Request& r, std::string_view key) {
    return required(r, key, read::four_numbers);
}
std::expected<std::array<double, 2>, std::string> arg_two_numbers(const shell::Request& r, std::string_view key) {
    return required(r, key, read::two_numbers);
}
std::expected<std::vector<Json>, std::string> arg_json_list(const shell::Request& r, std::string_view key) {
    return required(r, key, read::json_list);
}
std::expected<Json, std::string> arg_json(const shell::Request& r, std::string_view key) {
    return required(r, key, [](const Json& v) -> std::expected<Json, std::string> { return v; });
}

std::expected<shell::Window, std::string> arg_calling_window(const shell::ShellHandle& shell, const shell::Request& r) {
    if (auto w = shell.get_window(r.label())) return std::move(*w);
    return std::unexpected(std::string(kNotAWindowText));
}

}  // namespace kelvane::command
