#pragma once
// Taking a command's arguments out of a request: one operation per argument kind, each
// giving the converted value or the error text the page sees, plus the argument readers
// that CommandTable::add uses to do the same in table order.
//
// Error texts: "invalid args `{key}` for command `{command}`: {reason}", where the reason
// is "command {command} missing required key {key}", "command {command} expected a value
// for key {key} but the IPC call used a bytes payload", or the JSON reader's message
// ("invalid type: ..., expected ...", "invalid value: ..., expected ...", "invalid length
// N, expected ...").
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/json.hpp"
#include "shell/handle.hpp"
#include "shell/request.hpp"
#include "shell/window.hpp"

namespace kelvane::command {

// A rectangle as the pages send it: x, y, width, height.
using ArgRect = std::array<std::int32_t, 4>;

// ---- texts ----
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view reason);
std::string missing_key_reason(std::string_view command, std::string_view key);
std::string bytes_payload_reason(std::string_view command, std::string_view key);
// The reply of a window-taking command whose caller is no window of the shell.
inline constexpr std::string_view kNotAWindowText = "current webview is not a WebviewWindow";

// ---- value readers: the JSON reader's reason when the value has the wrong form ----
namespace read {
std::expected<std::string, std::string> text(const base::Json& v);
std::expected<bool, std::string> boolean(const base::Json& v);
std::expected<std::int32_t, std::string> i32(const base::Json& v);
std::expected<std::uint32_t, std::string> u32(const base::Json& v);
std::expected<float, std::string> f32(const base::Json& v);
std::expected<std::vector<std::string>, std::string> text_list(const base::Json& v);
std::expected<std::vector<ArgRect>, std::string> rect_list(const base::Json& v);
std::expected<std::array<double, 4>, std::string> four_numbers(const base::Json& v);
std::expected<std::array<double, 2>, std::string> two_numbers(const base::Json& v);
std::expected<std::vector<base::Json>, std::string> json_list(const base::Json& v);
}  // namespace read

// ---- extraction, one operation per kind (the command name comes from the request) ----
std::expected<std::string, std::string> arg_text(const shell::Request& r, std::string_view key);
std::expected<bool, std::string> arg_bool(const shell::Request& r, std::string_view key);
std::expected<std::int32_t, std::string> arg_i32(const shell::Request& r, std::string_view key);
std::expected<std::uint32_t, std::string> arg_u32(const shell::Request& r, std::string_view key);
std::expected<float, std::string> arg_f32(const shell::Request& r, std::string_view key);
// Optional kinds: a missing key and an explicit null are both absent.
std::expected<std::optional<bool>, std::string> arg_opt_bool(const shell::Request& r, std::string_view key);
std::expected<std::optional<float>, std::string> arg_opt_f32(const shell::Request& r, std::string_view key);
std::expected<std::optional<std::string>, std::string> arg_opt_text(const shell::Request& r, std::string_view key);
std::expected<std::vector<std::string>, std::string> arg_text_list(const shell::Request& r, std::string_view key);
std::expected<std::vector<ArgRect>, std::string> arg_rect_list(const shell::Request& r, std::string_view key);
std::expected<std::array<double, 4>, std::string> arg_four_numbers(const shell::Request& r, std::string_view key);
std::expected<std::array<double, 2>, std::string> arg_two_numbers(const shell::Request& r, std::string_view key);
std::expected<std::vector<base::Json>, std::string> arg_json_list(const shell::Request& r, std::string_view key);
// Any JSON value; an explicit null is the value null (only a missing key is refused).
std::expected<base::Json, std::string> arg_json(const shell::Request& r, std::string_view key);

// The calling window, or kNotAWindowText.
std::expected<shell::Window, std::string> arg_calling_window(const shell::ShellHandle& shell, const shell::Request& r);

// ---- argument readers for CommandTable::add ----
// Each reader names a type and takes its value out of a request.
namespace arg {

// A JSON argument found under `key`, read by the extraction operation Fn.
template <class T, std::expected<T, std::string> (*Fn)(const shell::Request&, std::string_view)>
struct Keyed {
    using type = T;
    std::string key;
    std::expected<type, std::string> take(const shell::ShellHandle&, const shell::Request& r) const {
        return Fn(r, key);
    }
};

using Text = Keyed<std::string, &arg_text>;
using Bool = Keyed<bool, &arg_bool>;
using I32 = Keyed<std::int32_t, &arg_i32>;
using U32 = Keyed<std::uint32_t, &arg_u32>;
using F32 = Keyed<float, &arg_f32>;
using OptBool = Keyed<std::optional<bool>, &arg_opt_bool>;
using OptF32 = Keyed<std::optional<float>, &arg_opt_f32>;
using OptText = Keyed<std::optional<std::string>, &arg_opt_text>;
using TextList = Keyed<std::vector<std::string>, &arg_text_list>;
using RectList = Keyed<std::vector<ArgRect>, &arg_rect_list>;
using FourNumbers = Keyed<std::array<double, 4>, &arg_four_numbers>;
using TwoNumbers = Keyed<std::array<double, 2>, &arg_two_numbers>;
using JsonList = Keyed<std::vector<base::Json>, &arg_json_list>;
using JsonValue = Keyed<base::Json, &arg_json>;

// The implicit calling window.
struct CallingWindow {
    using type = shell::Window;
    std::expected<type, std::string> take(const shell::ShellHandle& shell, const shell::Request& r) const {
        return arg_calling_window(shell, r);
    }
};

// The implicit shared state of type T that start-up registers with the shell.
template <class T>
struct SharedState {
    using type = std::shared_ptr<T>;
    std::expected<type, std::string> take(const shell::ShellHandle& shell, const shell::Request& r) const {
        if (auto state = shell.state<T>()) return state;
        return std::unexpected("state not managed for command `" + r.command() + "`");
    }
};

inline Text text(std::string key) { return {std::move(key)}; }
inline Bool boolean(std::string key) { return {std::move(key)}; }
inline I32 i32(std::string key) { return {std::move(key)}; }
inline U32 u32(std::string key) { return {std::move(key)}; }
inline F32 f32(std::string key) { return {std::move(key)}; }
inline OptBool opt_bool(std::string key) { return {std::move(key)}; }
inline OptF32 opt_f32(std::string key) { return {std::move(key)}; }
inline OptText opt_text(std::string key) { return {std::move(key)}; }
inline TextList text_list(std::string key) { return {std::move(key)}; }
inline RectList rect_list(std::string key) { return {std::move(key)}; }
inline FourNumbers four_numbers(std::string key) { return {std::move(key)}; }
inline TwoNumbers two_numbers(std::string key) { return {std::move(key)}; }
inline JsonList json_list(std::string key) { return {std::move(key)}; }
inline JsonValue json(std::string key) { return {std::move(key)}; }
inline CallingWindow window() { return {}; }
template <class T>
SharedState<T> state() {
    return {};
}

}  // namespace arg

// The argument list of one command, in the order in which they are read.
template <class... Readers>
struct ArgList {
    std::tuple<Readers...> readers;
};
template <class... Readers>
ArgList<Readers...> args(Readers... readers) {
    return {std::tuple<Readers...>(std::move(readers)...)};
}

}  // namespace kelvane::command
