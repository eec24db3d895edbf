#pragma once
// The JSON model of the program: nlohmann's sorted-map json, so every object keeps its
// keys in ascending byte order, plus the pieces nlohmann does not give us: kind-aware
// equality, a strict text reader, typed readers with readable messages and the pretty
// writer used for the program's files.
#include <cstddef>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvane::base {

using Json = nlohmann::json;

// Structural equality that also compares number kinds: a non-negative integer, a
// negative integer and a floating-point number are three different kinds, so 1 != 1.0.
// Objects compare member by member in key order, arrays element by element.
bool json_equal(const Json& a, const Json& b);

// One top-level member of a parsed text: its key and the byte offset just past its value.
struct JsonMemberEnd {
    std::string key;
    std::size_t end = 0;
};

// Reads UTF-8 JSON text strictly:
// - only space, tab, line feed and carriage return may stand around the value; a
//   byte-order mark is refused, and so is anything after the value;
// - a key that occurs twice in the top-level object is refused (the message names it);
//   deeper down the last occurrence wins;
// - counting the top-level value as level 1, an array or object at level 128 or deeper
//   is refused.
// The error text is the reader's message followed by " at line N column M".
std::expected<Json, std::string> parse_json_text(std::string_view bytes);
// The same, also listing the top-level members of an object in text order with the
// place where each value ended (for messages that point into the text).
std::expected<Json, std::string> parse_json_text_members(std::string_view bytes,
                                                         std::vector<JsonMemberEnd>& members);

// " at line N column M" for the place just before byte `offset` of `bytes` (the column
// counts the bytes read on that line).
std::string json_text_place(std::string_view bytes, std::size_t offset);

// What a value is, in the words of the typed readers: "null", "boolean `true`",
// "integer `5`", "floating point `1.5`", "string \"abc\"", "sequence", "map".
std::string json_found(const Json& value);
// "invalid type: <found>, expected <expected>".
std::string json_invalid_type(const Json& found, std::string_view expected);

// Typed readers; the error is json_invalid_type with "a boolean" / "a string".
std::expected<bool, std::string> json_read_bool(const Json& value);
std::expected<std::string, std::string> json_read_string(const Json& value);

// Pretty layout: two-space indentation, "{}" and "[]" for empty containers, strings as
// raw UTF-8 (only the quotation mark, the backslash and control characters escaped;
// ill-formed UTF-8 becomes U+FFFD), numbers in the kind they were read, no final line break.
std::string json_pretty(const Json& value);

// The same layout for an object whose members come in the caller's order.
using JsonMemberRef = std::pair<std::string_view, const Json*>;
std::string json_pretty_members(std::span<const JsonMemberRef> members);

}  // namespace kelvane::base
