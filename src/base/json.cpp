#include "base/json.hpp"

#include <atomic>
#include <charconv>
#include <cstring>
#include <cstdint>
#include <iterator>
#include <ostream>

#include <nlohmann/json.hpp>

#include "base/text.hpp"

namespace kelvane::base {

namespace {

using Type = Json::value_t;

// get_ptr checks the type once and never throws; the caller has already matched it.
template <class T>
const T& as(const Json& v) {
    return *v.get_ptr<const T*>();
}

bool as_non_negative(const Json& v, std::uint64_t& out) {
    if (v.is_number_unsigned()) {
        out = as<Json::number_unsigned_t>(v);
        return true;
    }
    if (v.is_number_integer() && as<Json::number_integer_t>(v) >= 0) {
        out = static_cast<std::uint64_t>(as<Json::number_integer_t>(v));
        return true;
    }
    return false;
}

// Values of different nlohmann types. Integers built in code are signed even when
// non-negative, read ones are unsigned: both are the non-negative integer kind. Every
// other pair differs in kind.
bool mixed_numbers_equal(const Json& a, const Json& b) {
    std::uint64_t x = 0, y = 0;
    return as_non_negative(a, x) && as_non_negative(b, y) && x == y;
}

// Same = false: kind-aware equality (json_equal). Same = true: the very same value, down to
// the integer type and the bits of a floating-point number (what the writer would show).
template <bool Same>
bool containers_equal(const Json& a, const Json& b);

// Leaves are compared in place; only containers recurse. This keeps the unchanged-value
// check of the hub as cheap as nlohmann's own (kind-blind) comparison.
template <bool Same = false>
[[gnu::always_inline]] inline bool values_equal(const Json& a, const Json& b) {
    const Type ta = a.type();
    if (ta != b.type()) return !Same && mixed_numbers_equal(a, b);
    switch (ta) {
    case Type::object:
    case Type::array: return containers_equal<Same>(a, b);
    case Type::string: return as<std::string>(a) == as<std::string>(b);
    case Type::boolean: return as<bool>(a) == as<bool>(b);
    case Type::number_unsigned: return as<Json::number_unsigned_t>(a) == as<Json::number_unsigned_t>(b);
    case Type::number_integer: return as<Json::number_integer_t>(a) == as<Json::number_integer_t>(b);
    case Type::number_float:
        if constexpr (Same) {
            const double x = as<Json::number_float_t>(a), y = as<Json::number_float_t>(b);
            return std::memcmp(&x, &y, sizeof x) == 0;
        } else {
            return as<Json::number_float_t>(a) == as<Json::number_float_t>(b);
        }
    case Type::binary: return as<Json::binary_t>(a) == as<Json::binary_t>(b);
    case Type::null:
    case Type::discarded: return true;
    }
    return false;
}

template <bool Same>
bool containers_equal(const Json& a, const Json& b) {
    if (a.is_object()) {
        const auto& x = as<Json::object_t>(a);
        const auto& y = as<Json::object_t>(b);
        if (x.size() != y.size()) return false;
        for (auto i = x.begin(), j = y.begin(); i != x.end(); ++i, ++j) {
            if (i->first != j->first || !values_equal<Same>(i->second, j->second)) return false;
        }
        return true;
    }
    const auto& x = as<Json::array_t>(a);
    const auto& y = as<Json::array_t>(b);
    if (x.size() != y.size()) return false;
    for (std::size_t n = 0; n < x.size(); ++n) {
        if (!values_equal<Same>(x[n], y[n])) return false;
    }
    return true;
}

}  // namespace

bool json_equal(const Json& a, const Json& b) { return values_equal(a, b); }

bool json_same(const Json& a, const Json& b) { return values_equal<true>(a, b); }

void json_assign_changed(Json& target, const Json& source) {
    if (target.type() != source.type()) {
        target = source;
        return;
    }
    switch (source.type()) {
    case Type::object: {
        auto& to = target.get_ref<Json::object_t&>();
        const auto& from = as<Json::object_t>(source);
        // Both maps are sorted by bytes: one merge walk, one key comparison per step.
        auto t = to.begin();
        for (const auto& [key, value] : from) {
            int order = 1;
            while (t != to.end() && (order = t->first.compare(key)) < 0) t = to.erase(t);
            if (t != to.end() && order == 0) {
                // The plain comparison walks an equal member faster than the catch-up does.
                if (!values_equal<true>(t->second, value)) json_assign_changed(t->second, value);
                ++t;
            } else {
                t = std::next(to.emplace_hint(t, key, value));
            }
        }
        to.erase(t, to.end());
        return;
    }
    case Type::array: {
        auto& to = target.get_ref<Json::array_t&>();
        const auto& from = as<Json::array_t>(source);
        if (to.size() > from.size()) to.erase(to.begin() + static_cast<std::ptrdiff_t>(from.size()), to.end());
        for (std::size_t n = 0; n < to.size(); ++n)
            if (!values_equal<true>(to[n], from[n])) json_assign_changed(to[n], from[n]);
        to.insert(to.end(), from.begin() + static_cast<std::ptrdiff_t>(to.size()), from.end());
        return;
    }
    case Type::string:
        if (as<std::string>(target) != as<std::string>(source))
            target.get_ref<std::string&>() = as<std::string>(source);
        return;
    case Type::number_float: {
        // Bit for bit: 0.0 and -0.0 compare equal but are written differently.
        const double a = as<Json::number_float_t>(target), b = as<Json::number_float_t>(source);
        if (std::memcmp(&a, &b, sizeof a) != 0) target = source;
        return;
    }
    case Type::boolean:
    case Type::number_integer:
    case Type::number_unsigned:
    case Type::binary:
        if (!values_equal(target, source)) target = source;
        return;
    case Type::null:
    case Type::discarded: return;
    }
}

// Every value is made here as a non-const Json, so mutate() may write through the
// pointer once it holds the only reference.
SharedJson::SharedJson(const Json& value) : value_(std::make_shared<Json>(value)) {}

SharedJson::SharedJson(Json&& value) : value_(std::make_shared<Json>(std::move(value))) {}

SharedJson SharedJson::empty_object() {
    // Held here for the whole run, so no SharedJson is ever its only owner.
    static const std::shared_ptr<const Json> v = std::make_shared<Json>(Json::object());
    SharedJson out;
    out.value_ = v;
    return out;
}

SharedJson SharedJson::empty_array() {
    static const std::shared_ptr<const Json> v = std::make_shared<Json>(Json::array());
    SharedJson out;
    out.value_ = v;
    return out;
}

const Json& SharedJson::null_json() noexcept {
    static const Json v;
    return v;
}

Json& SharedJson::mutate() {
    if (value_ && value_.use_count() == 1) {
        // The count is read relaxed; pair it with the release of the last other owner so
        // its reads of the value happen before our writes.
        std::atomic_thread_fence(std::memory_order_acquire);
    } else {
        value_ = value_ ? std::make_shared<Json>(*value_) : std::make_shared<Json>();
    }
    return const_cast<Json&>(*value_);
}

std::ostream& operator<<(std::ostream& os, const SharedJson& value) {
    return os << value->dump(-1, ' ', false, Json::error_handler_t::replace);
}

namespace {

// Walks the text for the lexer and remembers how far it has read, so that a refusal
// raised from inside the SAX handler can say where reading stopped.
struct TrackedIter {
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;

    const char* p = nullptr;
    const char** mark = nullptr;

    reference operator*() const { return *p; }
    TrackedIter& operator++() {
        *mark = ++p;
        return *this;
    }
    TrackedIter operator++(int) {
        TrackedIter old = *this;
        ++*this;
        return old;
    }
    bool operator==(const TrackedIter& o) const { return p == o.p; }
};

constexpr std::size_t kMaxLevel = json_max_level;

bool is_number_char(char c) {
    return (c >= '0' && c <= '9') || c == '.' || c == 'e' || c == 'E' || c == '+' || c == '-';
}

// Builds the document like nlohmann's own DOM parser, adding the refusals of our reader.
class Builder {
public:
    Builder(std::string_view text, const char* const* read_to, bool want_members, std::size_t max_level,
            bool top_duplicates_refused)
        : text_(text),
          read_to_(read_to),
          want_members_(want_members),
          max_level_(max_level),
          top_duplicates_refused_(top_duplicates_refused) {}

    bool null() { return put(nullptr, false); }
    bool boolean(bool v) { return put(v, false); }
    bool number_integer(Json::number_integer_t v) { return put(v, true); }
    bool number_unsigned(Json::number_unsigned_t v) { return put(v, true); }
    bool number_float(Json::number_float_t v, const std::string&) { return put(v, true); }
    bool string(std::string& v) { return put(std::move(v), false); }
    bool binary(Json::binary_t& v) { return put(Json::binary(std::move(v)), false); }

    bool start_object(std::size_t) { return open(Type::object); }
    bool start_array(std::size_t) { return open(Type::array); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(std::string& k) {
        auto& obj = stack_.back()->get_ref<Json::object_t&>();
        auto [it, inserted] = obj.try_emplace(std::move(k));
        if (stack_.size() == 1) {
            if (!inserted && top_duplicates_refused_) return fail("duplicate field `" + it->first + "`");
            if (want_members_) key_ = it->first;
        }
        // A repeated key deeper down lands on the existing member: the last value wins.
        slot_ = &it->second;
        return true;
    }

    bool parse_error(std::size_t position, const std::string&, const Json::exception& ex) {
        if (!error_.empty()) return false;
        if (complete_) {
            // Point at the first byte after the value that is not white space.
            const auto at = text_.find_first_not_of(" \t\n\r", root_end_);
            error_ = "trailing characters";
            error_pos_ = at == std::string_view::npos ? position : at + 1;
        } else {
            error_ = reader_message(ex.what());
            error_pos_ = position;
        }
        return false;
    }

    Json& root() { return root_; }
    std::vector<JsonMemberEnd>& members() { return members_; }
    const std::string& error() const { return error_; }
    std::size_t error_pos() const { return error_pos_; }
    std::size_t root_end() const { return root_end_; }
    bool too_deep() const { return too_deep_; }

private:
    std::size_t read() const { return static_cast<std::size_t>(*read_to_ - text_.data()); }

    // The lexer reads one byte past a number before it hands the number over.
    std::size_t number_end() const {
        std::size_t pos = read();
        if (pos > 0 && !is_number_char(text_[pos - 1])) --pos;
        return pos;
    }

    static std::string reader_message(std::string_view what) {
        // nlohmann: "[json.exception.parse_error.101] parse error at line 1, column 2: <text>"
        const auto col = what.find("column ");
        if (col != std::string_view::npos) {
            const auto sep = what.find(": ", col);
            if (sep != std::string_view::npos) return std::string(what.substr(sep + 2));
        }
        const auto close = what.find("] ");
        if (close != std::string_view::npos) return std::string(what.substr(close + 2));
        return std::string(what);
    }

    bool fail(std::string message) {
        error_ = std::move(message);
        error_pos_ = read();
        return false;
    }

    void member_done(std::size_t end) {
        if (want_members_ && stack_.size() == 1 && stack_.back()->is_object()) {
            members_.push_back({std::move(key_), end});
            key_.clear();
        }
    }

    template <class V>
    bool put(V&& v, bool number) {
        if (stack_.empty()) {
            root_ = Json(std::forward<V>(v));
            complete_ = true;
            root_end_ = number ? number_end() : read();
            return true;
        }
        Json& top = *stack_.back();
        if (top.is_array()) {
            top.get_ref<Json::array_t&>().emplace_back(std::forward<V>(v));
        } else {
            *slot_ = Json(std::forward<V>(v));
        }
        if (want_members_ && stack_.size() == 1) member_done(number ? number_end() : read());
        return true;
    }

    bool open(Type t) {
        if (stack_.size() + 1 >= max_level_) {
            // Refused while reading: a deep text never becomes a deep tree.
            too_deep_ = true;
            return fail("recursion limit exceeded");
        }
        Json* node = nullptr;
        if (stack_.empty()) {
            root_ = Json(t);
            node = &root_;
        } else if (Json& top = *stack_.back(); top.is_array()) {
            auto& arr = top.get_ref<Json::array_t&>();
            arr.emplace_back(t);
            node = &arr.back();
        } else {
            *slot_ = Json(t);
            node = slot_;
        }
        stack_.push_back(node);
        return true;
    }

    bool close() {
        stack_.pop_back();
        if (stack_.empty()) {
            complete_ = true;
            root_end_ = read();
        } else if (want_members_ && stack_.size() == 1) {
            member_done(read());
        }
        return true;
    }

    std::string_view text_;
    const char* const* read_to_;
    bool want_members_;
    std::size_t max_level_;
    bool top_duplicates_refused_;
    bool too_deep_ = false;
    Json root_;
    std::vector<Json*> stack_;
    Json* slot_ = nullptr;
    std::string key_;
    std::vector<JsonMemberEnd> members_;
    bool complete_ = false;
    std::size_t root_end_ = 0;
    std::string error_;
    std::size_t error_pos_ = 0;
};

std::expected<Json, std::string> parse_impl(std::string_view bytes, std::vector<JsonMemberEnd>* members) {
    if (bytes.starts_with("\xEF\xBB\xBF")) {
        return std::unexpected("expected value, found a byte-order mark" + json_text_place(bytes, 1));
    }
    const char* read_to = bytes.data();
    Builder builder(bytes, &read_to, members != nullptr, kMaxLevel, true);
    TrackedIter first{bytes.data(), &read_to};
    TrackedIter last{bytes.data() + bytes.size(), &read_to};
    const bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
    if (!ok) {
        std::string message = builder.error().empty() ? std::string("invalid JSON") : builder.error();
        return std::unexpected(message + json_text_place(bytes, builder.error_pos()));
    }
    // nlohmann's lexer takes a NUL byte for the end of the input, so whatever follows
    // one has not been looked at yet.
    if (const auto at = bytes.find_first_not_of(" \t\n\r", builder.root_end()); at != std::string_view::npos)
        return std::unexpected("trailing characters" + json_text_place(bytes, at + 1));
    if (members) *members = std::move(builder.members());
    return std::move(builder.root());
}

}  // namespace

namespace {

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The code unit of a "\\uXXXX" escape starting at `at` (the backslash), or -1.
int escape_unit(std::string_view text, std::size_t at) {
    if (at + 6 > text.size() || text[at] != '\\' || text[at + 1] != 'u') return -1;
    int unit = 0;
    for (std::size_t k = 2; k < 6; ++k) {
        const int d = hex_digit(text[at + k]);
        if (d < 0) return -1;
        unit = unit * 16 + d;
    }
    return unit;
}

bool is_high(int unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool is_low(int unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// Calls `lone(at)` for every "\\uXXXX" escape that is half of a surrogate pair without
// its other half. Every backslash of valid JSON starts an escape inside a string, so no
// string tracking is needed.
template <class F>
bool for_each_lone_surrogate(std::string_view text, F lone) {
    bool any = false;
    for (std::size_t i = text.find('\\'); i != std::string_view::npos; i = text.find('\\', i)) {
        const int unit = escape_unit(text, i);
        if (unit < 0) {
            i += 2;  // "\\", "\n", ...: the escaped character is never a backslash to look at
            continue;
        }
        if (is_high(unit) && is_low(escape_unit(text, i + 6))) {
            i += 12;
            continue;
        }
        if (is_high(unit) || is_low(unit)) {
            lone(i);
            any = true;
        }
        i += 6;
    }
    return any;
}

}  // namespace

bool json_has_lone_surrogate(std::string_view text) {
    return for_each_lone_surrogate(text, [](std::size_t) {});
}

bool json_mend_lone_surrogates(std::span<char> text) {
    const std::string_view view(text.data(), text.size());
    return for_each_lone_surrogate(view, [&](std::size_t at) {
        // Same length, so every later offset stays where it was.
        text[at + 2] = 'f';
        text[at + 3] = 'f';
        text[at + 4] = 'f';
        text[at + 5] = 'd';
    });
}

std::expected<Json, JsonMessageError> parse_json_message(std::string_view text, std::size_t max_level) {
    std::string mended;
    if (json_has_lone_surrogate(text)) {
        mended.assign(text);
        json_mend_lone_surrogates(mended);
        text = mended;
    }
    const char* read_to = text.data();
    Builder builder(text, &read_to, false, max_level, false);
    TrackedIter first{text.data(), &read_to};
    TrackedIter last{text.data() + text.size(), &read_to};
    bool ok = Json::sax_parse(first, last, &builder, nlohmann::json::input_format_t::json, true);
    std::string message = builder.error().empty() ? std::string("invalid JSON") : builder.error();
    if (ok && text.find_first_not_of(" \t\n\r", builder.root_end()) != std::string_view::npos) {
        ok = false;
        message = "trailing characters";
    }
    if (!ok)
        return std::unexpected(JsonMessageError{std::move(message), builder.too_deep(),
                                                std::make_shared<const Json>(std::move(builder.root()))});
    return std::move(builder.root());
}

bool json_deeper_than(const Json& value, std::size_t level) {
    std::vector<std::pair<const Json*, std::size_t>> stack{{&value, 1}};
    while (!stack.empty()) {
        const auto [v, depth] = stack.back();
        stack.pop_back();
        if (!v->is_structured()) continue;
        if (depth > level) return true;
        for (const Json& child : *v) stack.emplace_back(&child, depth + 1);
    }
    return false;
}

std::string json_text_place(std::string_view bytes, std::size_t offset) {
    const std::size_t seen = std::min(offset, bytes.size());
    std::size_t line = 1;
    std::size_t line_start = 0;
    for (std::size_t n = 0; n < seen; ++n) {
        if (bytes[n] == '\n') {
            ++line;
            line_start = n + 1;
        }
    }
    return " at line " + std::to_string(line) + " column " + std::to_string(offset - line_start);
}

std::expected<Json, std::string> parse_json_text(std::string_view bytes) { return parse_impl(bytes, nullptr); }

std::expected<Json, std::string> parse_json_text_members(std::string_view bytes, std::vector<JsonMemberEnd>& members) {
    members.clear();
    return parse_impl(bytes, &members);
}

std::string json_found(const Json& v) {
    switch (v.type()) {
    case Type::null: return "null";
    case Type::boolean: return v.get<bool>() ? "boolean `true`" : "boolean `false`";
    case Type::number_unsigned:
    case Type::number_integer: return "integer `" + v.dump() + "`";
    case Type::number_float: return "floating point `" + v.dump() + "`";
    case Type::string: return "string " + v.dump(-1, ' ', false, Json::error_handler_t::replace);
    case Type::array: return "sequence";
    case Type::object: return "map";
    case Type::binary: return "byte array";
    case Type::discarded: break;
    }
    return "nothing";
}

std::string json_invalid_type(const Json& found, std::string_view expected) {
    std::string s = "invalid type: ";
    s += json_found(found);
    s += ", expected ";
    s += expected;
    return s;
}

std::expected<bool, std::string> json_read_bool(const Json& v) {
    if (v.is_boolean()) return v.get<bool>();
    return std::unexpected(json_invalid_type(v, "a boolean"));
}

std::expected<std::string, std::string> json_read_string(const Json& v) {
    if (v.is_string()) return v.get_ref<const std::string&>();
    return std::unexpected(json_invalid_type(v, "a string"));
}

namespace {

// The writer of json_pretty and json_compact. It gives the bytes of nlohmann's dump with
// indent 2 (or none), ensure_ascii off and ill-formed UTF-8 replaced, appending to one
// buffer instead of going through an output adapter per value. The rare values whose text
// it does not build itself (floating point numbers, strings that are not well-formed UTF-8,
// binary values) are left to nlohmann, so their bytes stay nlohmann's.

void append_string(std::string& out, std::string_view s) {
    // nlohmann's decoder accepts exactly well-formed UTF-8.
    if (!is_valid_utf8(s)) {
        out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
    }
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t run = 0;  // start of the bytes not yet copied
    for (std::size_t n = 0; n < s.size(); ++n) {
        const auto c = static_cast<unsigned char>(s[n]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        out.append(s, run, n - run);
        run = n + 1;
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default: {
            const char esc[6] = {'\\', 'u', '0', '0', hex[c >> 4], hex[c & 0xF]};
            out.append(esc, sizeof esc);
        }
        }
    }
    out.append(s, run, s.size() - run);
    out += '"';
}

template <class Int>
void append_integer(std::string& out, Int v) {
    char buf[24];
    const auto r = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, r.ptr);
}

void append_indent(std::string& out, std::size_t level) { out.append(level * 2, ' '); }

// A value nlohmann writes for us, re-indented for its depth: its text holds no raw line
// break inside a string, so every break starts a line.
void append_foreign(std::string& out, const Json& v, bool pretty, std::size_t level) {
    const std::string text = v.dump(pretty ? 2 : -1, ' ', false, Json::error_handler_t::replace);
    if (!pretty || level == 0) {
        out += text;
        return;
    }
    for (char c : text) {
        out += c;
        if (c == '\n') append_indent(out, level);
    }
}

template <bool Pretty>
void append_value(std::string& out, const Json& v, std::size_t level) {
    switch (v.type()) {
    case Type::object: {
        const auto& obj = as<Json::object_t>(v);
        if (obj.empty()) {
            out += "{}";
            return;
        }
        out += Pretty ? "{\n" : "{";
        bool first = true;
        for (const auto& [key, member] : obj) {
            if (!first) out += Pretty ? ",\n" : ",";
            first = false;
            if constexpr (Pretty) append_indent(out, level + 1);
            append_string(out, key);
            out += Pretty ? ": " : ":";
            append_value<Pretty>(out, member, level + 1);
        }
        if constexpr (Pretty) {
            out += '\n';
            append_indent(out, level);
        }
        out += '}';
        return;
    }
    case Type::array: {
        const auto& arr = as<Json::array_t>(v);
        if (arr.empty()) {
            out += "[]";
            return;
        }
        out += Pretty ? "[\n" : "[";
        bool first = true;
        for (const Json& element : arr) {
            if (!first) out += Pretty ? ",\n" : ",";
            first = false;
            if constexpr (Pretty) append_indent(out, level + 1);
            append_value<Pretty>(out, element, level + 1);
        }
        if constexpr (Pretty) {
            out += '\n';
            append_indent(out, level);
        }
        out += ']';
        return;
    }
    case Type::string: append_string(out, as<std::string>(v)); return;
    case Type::boolean: out += as<bool>(v) ? "true" : "false"; return;
    case Type::null: out += "null"; return;
    case Type::number_integer: append_integer(out, as<Json::number_integer_t>(v)); return;
    case Type::number_unsigned: append_integer(out, as<Json::number_unsigned_t>(v)); return;
    case Type::number_float:
    case Type::binary:
    case Type::discarded: append_foreign(out, v, Pretty, level); return;
    }
}

}  // namespace

std::string json_pretty(const Json& value) {
    std::string out;
    append_value<true>(out, value, 0);
    return out;
}

void json_append_pretty(std::string& out, const Json& value, std::size_t level) {
    append_value<true>(out, value, level);
}

void json_append_string(std::string& out, std::string_view text) { append_string(out, text); }

std::string json_compact(const Json& value) {
    std::string out;
    append_value<false>(out, value, 0);
    return out;
}

void json_append_compact(std::string& out, const Json& value) { append_value<false>(out, value, 0); }

std::string json_pretty_members(std::span<const JsonMemberRef> members) {
    if (members.empty()) return "{}";
    std::string out = "{\n";
    for (std::size_t n = 0; n < members.size(); ++n) {
        out += "  ";
        append_string(out, members[n].first);
        out += ": ";
        append_value<true>(out, *members[n].second, 1);
        out += n + 1 < members.size() ? ",\n" : "\n";
    }
    out += '}';
    return out;
}

}  // namespace kelvane::base
