// Every argument kind against the JSON forms a page can send: the converted value, or the
// exact reason wrapped in the bridge's error text.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <map>

#include <nlohmann/json.hpp>

#include "command/args.hpp"

namespace kelvane::command {
namespace {

using base::Json;

// The extracted value as JSON, so one table holds every kind.
Json as_json(const std::string& v) { return v; }
Json as_json(bool v) { return v; }
Json as_json(std::int32_t v) { return v; }
Json as_json(std::uint32_t v) { return v; }
Json as_json(float v) { return static_cast<double>(v); }
Json as_json(double v) { return v; }
Json as_json(const Json& v) { return v; }
template <class T, std::size_t N>
Json as_json(const std::array<T, N>& a) {
    Json out = Json::array();
    for (const auto& v : a) out.push_back(as_json(v));
    return out;
}
template <class T>
Json as_json(const std::vector<T>& list) {
    Json out = Json::array();
    for (const auto& v : list) out.push_back(as_json(v));
    return out;
}
// "absent" marks an absent optional argument.
template <class T>
Json as_json(const std::optional<T>& v) {
    return v ? as_json(*v) : Json("absent");
}

using Extract = std::function<std::expected<Json, std::string>(const shell::Request&, std::string_view)>;

template <class T>
Extract kind(std::expected<T, std::string> (*fn)(const shell::Request&, std::string_view)) {
    return [fn](const shell::Request& r, std::string_view key) -> std::expected<Json, std::string> {
        auto v = fn(r, key);
        if (!v) return std::unexpected(v.error());
        return as_json(*v);
    };
}

const std::map<std::string, Extract>& kinds() {
    static const std::map<std::string, Extract> k = {
        {"text", kind(arg_text)},
        {"bool", kind(arg_bool)},
        {"i32", kind(arg_i32)},
        {"u32", kind(arg_u32)},
        {"f32", kind(arg_f32)},
        {"opt_bool", kind(arg_opt_bool)},
        {"opt_f32", kind(arg_opt_f32)},
        {"opt_text", kind(arg_opt_text)},
        {"text_list", kind(arg_text_list)},
        {"rect_list", kind(arg_rect_list)},
        {"four_numbers", kind(arg_four_numbers)},
        {"two_numbers", kind(arg_two_numbers)},
        {"json_list", kind(arg_json_list)},
        {"json", kind(arg_json)},
    };
    return k;
}

shell::Request request(std::string body) { return shell::Request("popup", "cmd", std::move(body), shell::Responder()); }

struct Case {
    const char* kind;
    const char* value;   // JSON text sent as the value of key `k`
    const char* result;  // JSON text of the converted value, or null for an error
    const char* reason;  // the reason inside the error text
};

const Case kCases[] = {
    // text
    {"text", R"("x")", R"("x")", nullptr},
    {"text", R"("")", R"("")", nullptr},
    {"text", "5", nullptr, "invalid type: integer `5`, expected a string"},
    {"text", "-5", nullptr, "invalid type: integer `-5`, expected a string"},
    {"text", "1.5", nullptr, "invalid type: floating point `1.5`, expected a string"},
    {"text", "true", nullptr, "invalid type: boolean `true`, expected a string"},
    {"text", "null", nullptr, "invalid type: null, expected a string"},
    {"text", "[]", nullptr, "invalid type: sequence, expected a string"},
    {"text", "{}", nullptr, "invalid type: map, expected a string"},
    // bool
    {"bool", "true", "true", nullptr},
    {"bool", "false", "false", nullptr},
    {"bool", R"("true")", nullptr, R"(invalid type: string "true", expected a boolean)"},
    {"bool", "0", nullptr, "invalid type: integer `0`, expected a boolean"},
    {"bool", "null", nullptr, "invalid type: null, expected a boolean"},
    // i32
    {"i32", "5", "5", nullptr},
    {"i32", "-5", "-5", nullptr},
    {"i32", "2147483647", "2147483647", nullptr},
    {"i32", "-2147483648", "-2147483648", nullptr},
    {"i32", "2147483648", nullptr, "invalid value: integer `2147483648`, expected i32"},
    {"i32", "-2147483649", nullptr, "invalid value: integer `-2147483649`, expected i32"},
    {"i32", "18446744073709551615", nullptr, "invalid value: integer `18446744073709551615`, expected i32"},
    {"i32", "1.5", nullptr, "invalid type: floating point `1.5`, expected i32"},
    {"i32", "1.0", nullptr, "invalid type: floating point `1.0`, expected i32"},
    {"i32", R"("5")", nullptr, R"(invalid type: string "5", expected i32)"},
    {"i32", "null", nullptr, "invalid type: null, expected i32"},
    // u32
    {"u32", "0", "0", nullptr},
    {"u32", "4294967295", "4294967295", nullptr},
    {"u32", "4294967296", nullptr, "invalid value: integer `4294967296`, expected u32"},
    {"u32", "-1", nullptr, "invalid value: integer `-1`, expected u32"},
    {"u32", "2.5", nullptr, "invalid type: floating point `2.5`, expected u32"},
    {"u32", "false", nullptr, "invalid type: boolean `false`, expected u32"},
    // f32: any number
    {"f32", "2", "2.0", nullptr},
    {"f32", "-3", "-3.0", nullptr},
    {"f32", "1.5", "1.5", nullptr},
    {"f32", "0.25", "0.25", nullptr},
    {"f32", R"("1")", nullptr, R"(invalid type: string "1", expected f32)"},
    {"f32", "null", nullptr, "invalid type: null, expected f32"},
    {"f32", "[1]", nullptr, "invalid type: sequence, expected f32"},
    // optional kinds: null is absent, anything else as the plain kind
    {"opt_bool", "null", R"("absent")", nullptr},
    {"opt_bool", "true", "true", nullptr},
    {"opt_bool", R"("yes")", nullptr, R"(invalid type: string "yes", expected a boolean)"},
    {"opt_f32", "null", R"("absent")", nullptr},
    {"opt_f32", "50", "50.0", nullptr},
    {"opt_f32", "true", nullptr, "invalid type: boolean `true`, expected f32"},
    {"opt_text", "null", R"("absent")", nullptr},
    {"opt_text", R"("a")", R"("a")", nullptr},
    {"opt_text", "3", nullptr, "invalid type: integer `3`, expected a string"},
    // list of text
    {"text_list", R"(["a","b"])", R"(["a","b"])", nullptr},
    {"text_list", "[]", "[]", nullptr},
    {"text_list", R"("a")", nullptr, R"(invalid type: string "a", expected a sequence)"},
    {"text_list", R"(["a",1])", nullptr, "invalid type: integer `1`, expected a string"},
    {"text_list", "null", nullptr, "invalid type: null, expected a sequence"},
    {"text_list", "{}", nullptr, "invalid type: map, expected a sequence"},
    // list of rectangles
    {"rect_list", "[[1,2,3,4],[-1,-2,0,0]]", "[[1,2,3,4],[-1,-2,0,0]]", nullptr},
    {"rect_list", "[]", "[]", nullptr},
    {"rect_list", "[[1,2,3]]", nullptr, "invalid length 3, expected an array of length 4"},
    {"rect_list", "[[1,2,3,4,5]]", nullptr, "invalid length 5, expected an array of length 4"},
    {"rect_list", "[[]]", nullptr, "invalid length 0, expected an array of length 4"},
    {"rect_list", "[5]", nullptr, "invalid type: integer `5`, expected an array of length 4"},
    {"rect_list", R"([[1,2,3,"4"]])", nullptr, R"(invalid type: string "4", expected i32)"},
    {"rect_list", "[[1,2,3,2147483648]]", nullptr, "invalid value: integer `2147483648`, expected i32"},
    {"rect_list", "[[1,2,3,4.5]]", nullptr, "invalid type: floating point `4.5`, expected i32"},
    {"rect_list", "[1,2,3,4]", nullptr, "invalid type: integer `1`, expected an array of length 4"},
    {"rect_list", "{}", nullptr, "invalid type: map, expected a sequence"},
    // four and two numbers
    {"four_numbers", "[1,2.5,-3,4]", "[1.0,2.5,-3.0,4.0]", nullptr},
    {"four_numbers", "[1,2,3]", nullptr, "invalid length 3, expected an array of length 4"},
    {"four_numbers", "[1,2,3,4,5]", nullptr, "invalid length 5, expected an array of length 4"},
    {"four_numbers", R"("x")", nullptr, R"(invalid type: string "x", expected an array of length 4)"},
    {"four_numbers", "[1,2,3,null]", nullptr, "invalid type: null, expected f64"},
    {"two_numbers", "[300,200.5]", "[300.0,200.5]", nullptr},
    {"two_numbers", "[1]", nullptr, "invalid length 1, expected an array of length 2"},
    {"two_numbers", "{}", nullptr, "invalid type: map, expected an array of length 2"},
    // list of JSON values
    {"json_list", R"([1,"a",null,{"b":[]}])", R"([1,"a",null,{"b":[]}])", nullptr},
    {"json_list", "[]", "[]", nullptr},
    {"json_list", "{}", nullptr, "invalid type: map, expected a sequence"},
    {"json_list", "null", nullptr, "invalid type: null, expected a sequence"},
    // JSON value: anything, null included
    {"json", "null", "null", nullptr},
    {"json", R"({"a":[1,1.0]})", R"({"a":[1,1.0]})", nullptr},
    {"json", "-0.5", "-0.5", nullptr},
};

TEST(Args, EveryKindReadsItsFormsAndNamesTheWrongOnes) {
    for (const auto& c : kCases) {
        SCOPED_TRACE(std::string(c.kind) + " <- " + c.value);
        auto r = request(std::string(R"({"other":1,"k":)") + c.value + "}");
        auto got = kinds().at(c.kind)(r, "k");
        if (c.result) {
            ASSERT_TRUE(got) << got.error();
            // Kind-aware: 2 and 2.0 differ, so the converted number kind is checked too.
            EXPECT_TRUE(base::json_equal(*got, Json::parse(c.result))) << got->dump();
        } else {
            ASSERT_FALSE(got) << got->dump();
            EXPECT_EQ(got.error(), std::string("invalid args `k` for command `cmd`: ") + c.reason);
        }
    }
}

TEST(Args, AMissingKeyIsAbsentForOptionalKindsAndRefusedForTheOthers) {
    for (const char* body : {R"({"other":1})", "[1,2]", "5", "not json", ""}) {
        auto r = request(body);
        for (const auto& [name, extract] : kinds()) {
            SCOPED_TRACE(name + " with body " + body);
            auto got = extract(r, "k");
            if (name.starts_with("opt_")) {
                ASSERT_TRUE(got) << got.error();
                EXPECT_EQ(*got, Json("absent"));
            } else {
                ASSERT_FALSE(got);
                EXPECT_EQ(got.error(), "invalid args `k` for command `cmd`: command cmd missing required key k");
            }
        }
    }
}

TEST(Args, KeysAreMatchedExactly) {
    auto r = request(R"({"clientid":"a","ClientId":"b"})");
    auto got = arg_text(r, "clientId");
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), "invalid args `clientId` for command `cmd`: command cmd missing required key clientId");
}

TEST(Args, ABytesPayloadIsRefusedForEveryKind) {
    shell::Request r("popup", "file_icon", shell::Bytes{1, 2, 3}, shell::Responder());
    for (const auto& [name, extract] : kinds()) {
        SCOPED_TRACE(name);
        auto got = extract(r, "path");
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error(),
                  "invalid args `path` for command `file_icon`: command file_icon expected a value for key path but "
                  "the IPC call used a bytes payload");
    }
}

TEST(Args, F32TakesAnyNumberAsASinglePrecisionValue) {
    auto r = request(R"({"a":0.1,"b":1e300,"c":16777217})");
    EXPECT_EQ(*arg_f32(r, "a"), 0.1f);
    EXPECT_TRUE(std::isinf(*arg_f32(r, "b")));
    EXPECT_EQ(*arg_f32(r, "c"), 16777216.0f);
}

}  // namespace
}  // namespace kelvane::command
