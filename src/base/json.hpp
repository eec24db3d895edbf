#pragma once
// The JSON model of the program: nlohmann's sorted-map json, so every object keeps its
// keys in ascending byte order, plus the pieces nlohmann does not give us: kind-aware
// equality, a strict text reader, typed readers with readable messages and the pretty
// writer used for the program's files.
#include <concepts>
#include <cstddef>
#include <expected>
#include <iosfwd>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json_fwd.hpp>

namespace kelvane::base {

using Json = nlohmann::json;
// For replies and files whose members keep the order in which they were added; the
// sorted Json stays the model wherever members are compared or listed sorted.
using OrderedJson = nlohmann::ordered_json;

// Counting the top-level value as level 1, the strict reader refuses an array or object
// at this level or deeper.
inline constexpr std::size_t json_max_level = 128;

// Structural equality that also compares number kinds: a non-negative integer, a
// negative integer and a floating-point number are three different kinds, so 1 != 1.0.
// Objects compare member by member in key order, arrays element by element.
bool json_equal(const Json& a, const Json& b);

// Stricter than json_equal: also the same integer type and the same bits of every
// floating-point number (0.0 and -0.0 differ), so both values give the same text.
bool json_same(const Json& a, const Json& b);

// Makes `target` the same value as `source` (same kinds, members and elements), copying
// only what differs: bringing a large tree that differs in a few places up to date costs
// one walk instead of a copy of every node.
void json_assign_changed(Json& target, const Json& source);

// A JSON value that copies share: a copy costs one reference count instead of a tree of
// nodes. It reads like a `const Json`; a writer assigns a new value or edits through
// mutate(), which first takes a private copy while any other SharedJson holds the same
// value, so changing one copy never changes another. A reference from get() stays valid
// until this object is assigned, mutated or destroyed. Default-constructed and
// moved-from values read as null.
class SharedJson {
public:
    constexpr SharedJson() noexcept = default;
    // Only nullptr itself: a literal 0 must not turn into null.
    template <class T>
    requires std::same_as<T, std::nullptr_t> SharedJson(T)
    noexcept {}
    SharedJson(const Json& value);
    SharedJson(Json&& value);

    // One shared empty object / array for every default, so defaults allocate nothing.
    static SharedJson empty_object();
    static SharedJson empty_array();

    const Json& get() const noexcept { return value_ ? *value_ : null_json(); }
    operator const Json&() const noexcept { return get(); }
    const Json& operator*() const noexcept { return get(); }
    const Json* operator->() const noexcept { return &get(); }

    // The value for editing in place, no longer shared with any other SharedJson.
    Json& mutate();
    // True while this is the only SharedJson holding its value, so mutate() copies nothing.
    bool unique() const noexcept { return value_ && value_.use_count() == 1; }

    // Structural, as json_equal; values still shared are equal without a walk.
    friend bool operator==(const SharedJson& a, const SharedJson& b) {
        return a.value_ == b.value_ || json_equal(a.get(), b.get());
    }
    friend bool operator==(const SharedJson& a, const Json& b) { return json_equal(a.get(), b); }

private:
    static const Json& null_json() noexcept;

    std::shared_ptr<const Json> value_;
};

// The compact text of the value (readable test failures).
std::ostream& operator<<(std::ostream& os, const SharedJson& value);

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
std::expected<Json, std::string> parse_json_text_members(std::string_view bytes, std::vector<JsonMemberEnd>& members);

// True when the value holds an array or object deeper than `level` (top level = 1), so
// parse_json_text would refuse its text when level + 1 >= json_max_level.
bool json_deeper_than(const Json& value, std::size_t level);

// A "\\uXXXX" escape of half a surrogate pair without its other half (what a browser's
// JSON.stringify writes for a string cut inside a pair). nlohmann refuses such text.
bool json_has_lone_surrogate(std::string_view text);
// Rewrites every such escape as "\\ufffd" in place (same length); true if any was.
bool json_mend_lone_surrogates(std::span<char> text);

// A message from a page: read leniently (a lone surrogate escape reads as U+FFFD;
// duplicate keys keep the last value) but refused as soon as an array or object reaches
// `max_level` (top level = 1), so a deep text never becomes a deep tree. On failure
// `partial` holds what was read up to there (a request's id, say).
struct JsonMessageError {
    std::string message;
    bool too_deep = false;
    std::shared_ptr<const Json> partial;  // never null
};
std::expected<Json, JsonMessageError> parse_json_message(std::string_view text, std::size_t max_level);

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
// Appends the same text to `out` for a value standing `level` levels deep: every line after
// the first is indented by two more spaces per level (as inside json_pretty of its parent).
void json_append_pretty(std::string& out, const Json& value, std::size_t level = 0);

// The compact text the views receive (no white space; strings as in json_pretty).
std::string json_compact(const Json& value);
void json_append_compact(std::string& out, const Json& value);
// One text as a JSON string, as json_compact writes it.
void json_append_string(std::string& out, std::string_view text);

// The same layout for an object whose members come in the caller's order.
using JsonMemberRef = std::pair<std::string_view, const Json*>;
std::string json_pretty_members(std::span<const JsonMemberRef> members);

}  // namespace kelvane::base
