/*
 * Pins down the behaviour of the JSON helpers from base/json.hpp: comparing, reading with exact
 * error texts, writing, updating in place, sharing values and mending text. Parameterized suites
 * and tables of rows feed a text or value to a helper and compare the result with a literal, with
 * what Json::parse builds, or with nlohmann's own dump. The writer tests share one list of values
 * through writer_cases, and dump_replacing supplies the bytes they must match. The update tests
 * judge results with same_tree, which is stricter than json_equal, so that a change of integer
 * type or of a zero's sign still shows.
 */
#include <cstdint>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "base/json.hpp"

namespace kelvane::base {
namespace {

// Both texts go through Json::parse before they are compared, so a row tests the kinds the parser
// picks: 1 becomes an integer and 1.0 a float.
struct EqualCase {
    const char* a;
    const char* b;
    bool equal;
};

class JsonEqual : public ::testing::TestWithParam<EqualCase> {};

// Each pair is compared in both directions, so a json_equal that walks only its left argument is
// caught. With {"a":1} against {"a":1,"b":1}, one of the two calls has the extra member on the
// right.
TEST_P(JsonEqual, ComparesKindsAndStructure) {
    const auto& c = GetParam();
    const Json a = Json::parse(c.a), b = Json::parse(c.b);
    EXPECT_EQ(json_equal(a, b), c.equal) << c.a << " vs " << c.b;
    EXPECT_EQ(json_equal(b, a), c.equal) << c.b << " vs " << c.a;
}

// Array order counts, while member order in an object does not. 18446744073709551615 is the
// largest unsigned 64-bit value, so that row fails if the comparison goes through a signed type or
// loses digits.
INSTANTIATE_TEST_SUITE_P(Cases, JsonEqual,
                         ::testing::Values(EqualCase{"1", "1", true}, EqualCase{"1", "1.0", false},
                                           EqualCase{"-1", "-1", true}, EqualCase{"-1", "-1.0", false},
                                           EqualCase{"-1", "1", false}, EqualCase{"0.5", "0.5", true},
                                           EqualCase{"18446744073709551615", "18446744073709551615", true},
                                           EqualCase{"true", "1", false}, EqualCase{"null", "false", false},
                                           EqualCase{"null", "null", true}, EqualCase{"\"a\"", "\"a\"", true},
                                           EqualCase{"\"a\"", "\"A\"", false}, EqualCase{"[]", "{}", false},
                                           EqualCase{"[1,2]", "[1,2]", true}, EqualCase{"[1,2]", "[2,1]", false},
                                           EqualCase{"[1,2]", "[1,2.0]", false}, EqualCase{"[1]", "[1,1]", false},
                                           EqualCase{R"({"a":1,"b":[true]})", R"({"b":[true],"a":1})", true},
                                           EqualCase{R"({"a":1})", R"({"a":1,"b":1})", false},
                                           EqualCase{R"({"a":1})", R"({"b":1})", false},
                                           EqualCase{R"({"a":{"x":[1.0]}})", R"({"a":{"x":[1]}})", false}));

TEST(JsonEqualBuilt, IntegersBuiltInCodeMatchReadOnes) {
    // nlohmann keeps an int from code as signed and a read one as unsigned.
    EXPECT_TRUE(json_equal(Json(5), Json::parse("5")));
    // A negative number is signed whether it is built or read, so this pair agrees in type as well
    // as in value.
    EXPECT_TRUE(json_equal(Json(-5), Json::parse("-5")));
    // nlohmann's own == would convert and call these two equal; json_equal keeps integers and
    // floats apart.
    EXPECT_FALSE(json_equal(Json(5), Json(5.0)));
    Json built = Json::object();
    built["n"] = 0;
    EXPECT_TRUE(json_equal(built, Json::parse(R"({"n": 0})")));
}

// The name becomes the suffix of the generated test's name, so it must be unique in the suite and
// made of letters and digits. The error is matched whole, place included.
struct ParseCase {
    const char* name;
    std::string text;
    std::string error;  // empty: reads
};

// Gives n arrays nested in one another: levels(3) is [[[]]]. n must not be negative, since it is
// converted to an unsigned length.
std::string levels(int n) { return std::string(n, '[') + std::string(n, ']'); }

class ParseJsonText : public ::testing::TestWithParam<ParseCase> {};

// An accepted text must give the same tree as Json::parse. That fixes the nested duplicates too,
// where the last value wins, and the integer one past the unsigned 64-bit range, which nlohmann
// reads as a float.
TEST_P(ParseJsonText, AcceptsOrRefuses) {
    const auto& c = GetParam();
    auto r = parse_json_text(c.text);
    if (c.error.empty()) {
        ASSERT_TRUE(r.has_value()) << r.error();
        EXPECT_TRUE(json_equal(*r, Json::parse(c.text)));
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
}

// Places name the byte where reading stopped, with lines and columns counted from 1. 127 open
// brackets pass and the 128th is refused; inside an object, which is itself a level, the 127th
// bracket is already too many. The duplicate is reported at the closing quote of the second key
// (two spaces, then "a" in columns 3 to 5), and the overflowing float at its last digit, column
// 13. Duplicate keys are refused at the top level only.
INSTANTIATE_TEST_SUITE_P(
    Cases, ParseJsonText,
    ::testing::Values(
        ParseCase{"Object", "{}", ""}, ParseCase{"LineFeedAfter", "{}\n", ""},
        ParseCase{"WhiteSpaceAround", "\r\n\t {\"a\": [1, 2.5, -3]} \t\r\n", ""}, ParseCase{"Scalar", "true", ""},
        ParseCase{"DuplicateInNestedObject", R"({"a": {"b": 1, "b": 2}})", ""},
        ParseCase{"DuplicateInObjectInArray", R"([{"a": 1, "a": 2}])", ""}, ParseCase{"Depth127", levels(127), ""},
        ParseCase{"Depth128", levels(128), "recursion limit exceeded at line 1 column 128"},
        ParseCase{"DepthInsideObject", "{\"a\":\n" + levels(127) + "}",
                  "recursion limit exceeded at line 2 column 127"},
        ParseCase{"TopLevelDuplicate", "{\n  \"a\": 1,\n  \"a\": 2\n}", "duplicate field `a` at line 3 column 5"},
        ParseCase{"ByteOrderMark", "\xEF\xBB\xBF{}", "expected value, found a byte-order mark at line 1 column 1"},
        ParseCase{"TrailingLetter", "{}x", "trailing characters at line 1 column 3"},
        ParseCase{"TrailingValue", "{} 1", "trailing characters at line 1 column 4"},
        ParseCase{"TrailingAfterScalar", "12 x", "trailing characters at line 1 column 4"},
        ParseCase{"HugeFloat", "{\"a\": [-1e400]}", "number overflow parsing '-1e400' at line 1 column 13"},
        ParseCase{"HugeInteger", "[18446744073709551616]", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ParseJsonTextErrors, ReaderMessagesEndWithThePlace) {
    struct Case {
        std::string text;
        const char* place;
    } cases[] = {
        {"", " at line 1 column 1"},
        {"{\"a\": tru}", " at line 1 column 10"},
        {"{\n\"a\": \"\xC3(\"}", " at line 2 column 8"},
        {"\f{}", " at line 1 column 1"},
        {"\xC2\xA0{}", " at line 1 column 1"},
        {"[1,]", " at line 1 column 4"},
    };
    for (const auto& c : cases) {
        auto r = parse_json_text(c.text);
        ASSERT_FALSE(r.has_value()) << c.text;
        EXPECT_TRUE(r.error().ends_with(c.place)) << r.error();
        // nlohmann puts a tag such as [json.exception.parse_error.101] in front of its messages;
        // it must not reach the caller.
        EXPECT_EQ(r.error().find("json.exception"), std::string::npos) << r.error();
    }
}

// Only the outer object's members are listed, in text order rather than sorted, so the nested "x"
// gives no entry. An end is the offset just past the value: members[0].end is 8, the length of
// {"b": 12. Turned into a place, an end names the value's last byte, here the closing quote of "s"
// in column 8.
TEST(ParseJsonTextMembers, ListsTopLevelMembersWhereTheyEnd) {
    std::vector<JsonMemberEnd> members;
    const std::string text = "{\"b\": 12, \"a\": {\"x\": [1]},\n\"c\": \"s\"}";
    ASSERT_TRUE(parse_json_text_members(text, members).has_value());
    ASSERT_EQ(members.size(), 3u);
    EXPECT_EQ(members[0].key, "b");
    EXPECT_EQ(text.substr(0, members[0].end), "{\"b\": 12");
    EXPECT_EQ(text.substr(0, members[1].end), "{\"b\": 12, \"a\": {\"x\": [1]}");
    EXPECT_EQ(members[2].key, "c");
    EXPECT_EQ(json_text_place(text, members[2].end), " at line 2 column 8");
}

TEST(TypedReaders, NameWhatWasFoundAndWhatWasExpected) {
    // A null bool_error means that reading a boolean must succeed. A null string_error only means
    // that the string result is not checked, as in the row for -2.
    struct Case {
        const char* value;
        const char* bool_error;
        const char* string_error;
    } cases[] = {
        {"null", "invalid type: null, expected a boolean", "invalid type: null, expected a string"},
        {"\"x\"", "invalid type: string \"x\", expected a boolean", nullptr},
        {"0", "invalid type: integer `0`, expected a boolean", "invalid type: integer `0`, expected a string"},
        {"-2", "invalid type: integer `-2`, expected a boolean", nullptr},
        {"1.5", "invalid type: floating point `1.5`, expected a boolean", nullptr},
        {"[]", "invalid type: sequence, expected a boolean", nullptr},
        {"{}", "invalid type: map, expected a boolean", "invalid type: map, expected a string"},
        {"true", nullptr, "invalid type: boolean `true`, expected a string"},
    };
    for (const auto& c : cases) {
        const Json v = Json::parse(c.value);
        auto b = json_read_bool(v);
        auto s = json_read_string(v);
        EXPECT_EQ(b.has_value(), c.bool_error == nullptr) << c.value;
        if (c.bool_error) {
            EXPECT_EQ(b.error(), c.bool_error);
        }
        if (c.string_error) {
            // The assertion has to come first, because error() may be called only on a result that
            // holds no value.
            ASSERT_FALSE(s.has_value());
            EXPECT_EQ(s.error(), c.string_error);
        }
    }
    // The expected part is free text put after "expected ", so callers can name their own types.
    EXPECT_EQ(json_invalid_type(Json::parse("[1]"), "struct Settings"),
              "invalid type: sequence, expected struct Settings");
}

TEST(JsonPretty, LayoutAndForms) {
    const Json v = Json::parse(R"({"z": [], "a": {}, "n": [1, -2, 3.0, 1e2, 18446744073709551615],
                                   "s": "Привет \"q\" \\ \u0007\n/", "o": {"k": null, "b": true}})");
    EXPECT_EQ(json_pretty(v), R"({
  "a": {},
  "n": [
    1,
    -2,
    3.0,
    100.0,
    18446744073709551615
  ],
  "o": {
    "b": true,
    "k": null
  },
  "s": "Привет \"q\" \\ \u0007\n/",
  "z": []
})");
    // Empty containers stay on one line at the top level too, with no line break between the
    // brackets.
    EXPECT_EQ(json_pretty(Json::object()), "{}");
    EXPECT_EQ(json_pretty(Json::array()), "[]");
    // Ill-formed UTF-8 cannot stop a write.
    EXPECT_EQ(json_pretty(Json("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

// The caller's order holds for the outer members only. Objects inside the values are still sorted,
// which is why "a" precedes "b" in the list although the source has them the other way round.
TEST(JsonPretty, MembersInTheCallersOrder) {
    const Json t(true), list = Json::parse(R"([{"b": 1, "a": 2}])"), empty = Json::object();
    // The members hold pointers to the values, so the values must stay alive until the last call
    // that uses the array.
    const JsonMemberRef members[] = {{"zeta", &t}, {"list", &list}, {"alpha", &empty}};
    EXPECT_EQ(json_pretty_members(members), R"({
  "zeta": true,
  "list": [
    {
      "a": 2,
      "b": 1
    }
  ],
  "alpha": {}
})");
    EXPECT_EQ(json_pretty_members({}), "{}");
    // Reading the text back shows that the hand-ordered output is valid JSON and keeps its values.
    auto back = parse_json_text(json_pretty_members(members));
    ASSERT_TRUE(back.has_value());
    EXPECT_TRUE(json_equal((*back)["list"], list));
}

// Values our writer must give in nlohmann's bytes: every kind, every escape, text that is
// and is not well-formed UTF-8, numbers at their limits, empty and nested containers.
std::vector<std::pair<std::string, Json>> writer_cases() {
    std::vector<std::pair<std::string, Json>> cases;
    // The name serves only as a label in failure messages, so repeats do no harm: 1e-7 and 0.0
    // both end up as "float 0.000000".
    auto add = [&](std::string name, Json v) { cases.emplace_back(std::move(name), std::move(v)); };
    add("null", Json());
    add("true", Json(true));
    add("false", Json(false));
    add("zero", Json(0));
    add("int min", Json(std::numeric_limits<std::int64_t>::min()));
    add("int max", Json(std::numeric_limits<std::int64_t>::max()));
    add("unsigned max", Json(std::numeric_limits<std::uint64_t>::max()));
    add("negative", Json(-17));
    // NaN and infinity have no JSON form, and nlohmann writes them as null. The sign of -0.0 has
    // to survive.
    for (double d : {0.0, -0.0, 1.0, -2.5, 0.1, 1e20, 1e-7, 123456789.125, 1.7976931348623157e308,
                     std::numeric_limits<double>::quiet_NaN(), std::numeric_limits<double>::infinity()})
        add("float " + std::to_string(d), Json(d));
    add("empty string", Json(""));
    add("ascii", Json("plain text"));
    add("quote and backslash", Json("C:\\Users\\\"q\"\\"));
    add("short escapes", Json("\b\f\n\r\t/"));
    // The explicit length is needed because the first byte is zero; taken as a plain C string, the
    // text would be empty.
    add("other controls", Json(std::string("\x00\x01\x1f\x7f", 4)));
    add("cyrillic", Json("Папка «Новая»"));
    add("astral", Json("\xF0\x9F\x98\x80 \xF4\x8F\xBF\xBF"));
    add("three-byte edges", Json("\xE0\xA0\x80 \xED\x9F\xBF \xEE\x80\x80 \xEF\xBF\xBF"));
    // From here to "cut short then ascii" the strings are ill-formed UTF-8. What matters is how
    // many replacement characters each bad run yields and that the good bytes around it, such as
    // the final z here, are kept.
    add("lone continuation", Json("a\x80z"));
    add("bad lead", Json("a\xFF\xC0\xC1z"));
    add("overlong", Json("\xE0\x80\xAF \xF0\x80\x80\xAF"));
    add("surrogate", Json("\xED\xA0\x80"));
    add("above the last code point", Json("\xF4\x90\x80\x80"));
    add("cut short", Json("ok\xE2\x82"));
    add("cut short then ascii", Json("\xE2\x82z\xC3"));
    add("empty object", Json::object());
    add("empty array", Json::array());
    // nlohmann writes a binary value as an object with "bytes" and "subtype", here [1,2,3] and 7.
    // Without a subtype, as in the next case, it writes null there.
    add("binary", Json::binary({1, 2, 3}, 7));
    add("empty binary", Json::binary({}));
    // Keys need the same escaping and the same replacement of bad bytes as string values, and an
    // empty key is legal.
    Json keys = Json::object();
    keys[""] = 1;
    keys["\"k\"\n"] = Json::array();
    keys["Ключ"] = Json::object();
    keys["bad\xFF"] = "v";
    add("keys", keys);
    add("nested", Json::parse(R"({"monitors":{"0,0":{"cells":{"C:\\a":[0,1],"b":[2,3]},"folders":[
        {"id":"f1","items":["a","b"],"c":1,"r":null,"style":{"tint":"sky","face":{}}}]},"1920,0":{}},
        "list":[[],[[]],{},[{"x":[1.5,-0.0]}],true]})"));
    // Binary values within containers check that their "bytes" and "subtype" lines are indented
    // for the depth they sit at.
    Json deep = Json::array({Json::binary({9}), Json::object({{"b", Json::binary({})}})});
    add("binary inside", deep);
    return cases;
}

// An indent of -1 gives the compact form. The false leaves non-ASCII text unescaped, and the
// replace handler puts U+FFFD for ill-formed bytes where the default handler would throw.
std::string dump_replacing(const Json& v, int indent) {
    return v.dump(indent, ' ', false, Json::error_handler_t::replace);
}

TEST(JsonWriter, GivesNlohmannsBytesPrettyAndCompact) {
    for (const auto& [name, v] : writer_cases()) {
        EXPECT_EQ(json_pretty(v), dump_replacing(v, 2)) << name;
        EXPECT_EQ(json_compact(v), dump_replacing(v, -1)) << name;
        // Inside a parent the text is the parent's slice of its own dump.
        const Json parent = Json::array({Json::array({v})});
        // The two outer arrays are opened by hand, with the four spaces before v already written.
        // The 2 passed on is therefore a nesting level and not a count of spaces: members of v go
        // to six spaces and its closing bracket to four.
        std::string nested = "[\n  [\n    ";
        json_append_pretty(nested, v, 2);
        nested += "\n  ]\n]";
        EXPECT_EQ(nested, dump_replacing(parent, 2)) << name;
        // The leading x must survive, which shows that the call appends and does not overwrite.
        std::string appended = "x";
        json_append_compact(appended, v);
        EXPECT_EQ(appended, "x" + dump_replacing(v, -1)) << name;
    }
}

// Same kinds all the way down (json_equal takes the two non-negative integer types as one).
bool same_tree(const Json& a, const Json& b) {
    // type() separates signed from unsigned integers, which nlohmann's == treats as equal when
    // their values match.
    if (a.type() != b.type()) return false;
    // Comparing the written text tells -0.0 from 0.0, which == does not, and lets NaN match
    // itself.
    if (a.is_number_float()) return dump_replacing(a, -1) == dump_replacing(b, -1);
    if (a.is_object()) {
        if (a.size() != b.size()) return false;
        // One condition serves both iterators because the sizes were found equal above. Keys are
        // stored sorted, so equal objects line up member by member.
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j)
            if (i.key() != j.key() || !same_tree(*i, *j)) return false;
        return true;
    }
    if (a.is_array()) {
        if (a.size() != b.size()) return false;
        for (std::size_t n = 0; n < a.size(); ++n)
            if (!same_tree(a[n], b[n])) return false;
        return true;
    }
    // Only null, booleans, strings, integers of one type and binary values get this far, and == is
    // exact for those.
    return a == b;
}

// Every row is a value before and the value it must become. In the second row a and e have to go,
// c stays, and b, d and f come in. Other rows shrink or grow an array, swap one kind for another,
// or change only an integer's type or a zero's sign, which a json_equal check would let pass.
TEST(JsonAssignChanged, MakesTheTargetTheSourceValue) {
    Json unsigned_five = Json::parse("5"), signed_five = Json(5);
    Json zero = Json(0.0), minus_zero = Json(-0.0);
    const std::pair<Json, Json> cases[] = {
        {Json::parse(R"({"a":1,"b":[1,2,3],"c":{"x":"y"}})"), Json::parse(R"({"a":1,"b":[1,2,3],"c":{"x":"y"}})")},
        {Json::parse(R"({"a":1,"c":2,"e":3})"), Json::parse(R"({"b":1,"c":2,"d":4,"f":5})")},
        {Json::parse(R"({"a":1})"), Json::object()},
        {Json::object(), Json::parse(R"({"a":{"b":[true]}})")},
        {Json::parse("[1,2,3,4]"), Json::parse("[1,9]")},
        {Json::parse("[1]"), Json::parse(R"([1,[2],{"k":3}])")},
        {Json::parse(R"({"a":[1,2]})"), Json::parse(R"({"a":{"0":1}})")},
        {Json::parse(R"({"n":1})"), Json::parse(R"({"n":1.0})")},
        {Json::parse(R"({"n":"1"})"), Json::parse(R"({"n":1})")},
        {Json::parse(R"({"s":"old","t":true})"), Json::parse(R"({"s":"new","t":false})")},
        {Json::array({unsigned_five, zero}), Json::array({signed_five, minus_zero})},
        {Json::array({Json::binary({1})}), Json::array({Json::binary({1, 2})})},
        {Json(), Json::parse(R"({"x":null})")},
        {Json::parse(R"({"x":null})"), Json()},
    };
    for (const auto& [before, after] : cases) {
        // The table's pairs are const, so the update works on a copy, and the untouched original
        // stays available for the failure message.
        Json target = before;
        json_assign_changed(target, after);
        EXPECT_TRUE(same_tree(target, after)) << before.dump() << " -> " << after.dump() << " gave " << target.dump();
    }
}

// json_same is the stricter of the two: the 5 that was read is unsigned and the one built in code
// is signed, so they are equal but not the same. 0.0 and -0.0 differ in the same way.
TEST(JsonSame, AlsoTellsIntegerTypesAndSignedZeros) {
    const struct {
        Json a, b;
        bool equal, same;
    } cases[] = {
        {Json::parse(R"({"a":[1,"x"]})"), Json::parse(R"({"a":[1,"x"]})"), true, true},
        {Json::parse("5"), Json(5), true, false},
        {Json::array({0.0}), Json::array({-0.0}), true, false},
        {Json(1), Json(1.0), false, false},
        {Json::parse(R"({"a":1})"), Json::parse(R"({"b":1})"), false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json_equal(c.a, c.b), c.equal) << c.a.dump() << " vs " << c.b.dump();
        EXPECT_EQ(json_same(c.a, c.b), c.same) << c.a.dump() << " vs " << c.b.dump();
    }
}

// A correct result is not enough here: the unchanged branch must keep its storage. The address of
// the nested string is noted before the update and compared afterwards; replacing the whole target
// with a copy of the source would put that string elsewhere.
TEST(JsonAssignChanged, LeavesWhatIsEqualInPlace) {
    Json target = Json::parse(R"({"keep":{"list":["a long string that is not stored inline"]},"change":[1,2]})");
    const Json source = Json::parse(R"({"keep":{"list":["a long string that is not stored inline"]},"change":[1,3]})");
    const std::string* kept = &target["keep"]["list"][0].get_ref<const std::string&>();
    json_assign_changed(target, source);
    EXPECT_EQ(&target["keep"]["list"][0].get_ref<const std::string&>(), kept);
    EXPECT_TRUE(json_equal(target, source));
}

// ---- shared values ----------------------------------------------------------------------

TEST(SharedJson, CopiesNeverSeeEachOthersChanges) {
    // a, b and c start out as copies of one value. mutate() gives write access to b alone, so b
    // reads 40 while a and c keep 32.
    SharedJson a = Json::parse(R"({"height": 32, "list": [1, 2]})");
    SharedJson b = a;
    SharedJson c = b;
    b.mutate()["height"] = 40;
    EXPECT_EQ(a, Json::parse(R"({"height": 32, "list": [1, 2]})"));
    EXPECT_EQ(c, a);
    EXPECT_EQ(b->at("height"), 40);

    // b holds its own value now; further edits stay there too.
    b.mutate()["list"].push_back(3);
    EXPECT_EQ(a->at("list").size(), 2u);

    // Assigning replaces only the assigned copy.
    a = Json::array();
    EXPECT_TRUE(a->is_array());
    EXPECT_TRUE(c->is_object());
    EXPECT_EQ(c->at("height"), 32);
}

TEST(SharedJson, SharedEmptyDefaultsStayEmpty) {
    SharedJson object = SharedJson::empty_object();
    SharedJson array = SharedJson::empty_array();
    object.mutate()["k"] = 1;
    array.mutate().push_back(1);
    // Fresh calls are compared, because the edits above would show up here if they had reached the
    // value the defaults share.
    EXPECT_EQ(*SharedJson::empty_object(), Json::object());
    EXPECT_EQ(*SharedJson::empty_array(), Json::array());
    EXPECT_EQ(object, Json::parse(R"({"k": 1})"));
    EXPECT_EQ(array, Json::parse("[1]"));
}

TEST(SharedJson, NullDefaultsMovesAndZero) {
    SharedJson none;
    // A default-built SharedJson can be read at once: it holds JSON null, so -> needs no check
    // beforehand.
    EXPECT_TRUE(none->is_null());
    EXPECT_TRUE(SharedJson(nullptr)->is_null());
    none.mutate()["a"] = true;  // an edit of null fills a new value
    EXPECT_EQ(none, Json::parse(R"({"a": true})"));

    SharedJson moved = std::move(none);
    EXPECT_TRUE(none->is_null());  // NOLINT(bugprone-use-after-move): reads as null like a moved-from Json
    EXPECT_TRUE(moved->is_object());

    // A literal 0 is the integer, not a null pointer.
    EXPECT_TRUE(SharedJson(Json(0))->is_number_integer());
    EXPECT_TRUE(SharedJson(0)->is_number_integer());
}

TEST(SharedJson, EqualityIsStructuralAndKindAware) {
    // Compared below with a value whose members are added in the opposite order, and with Json on
    // either side of ==. Integer and float stay distinct, as in json_equal.
    const SharedJson a = Json::parse(R"({"a": 1, "b": [true]})");
    Json built = Json::object();
    built["b"] = Json::array({true});
    built["a"] = 1;
    EXPECT_TRUE(a == SharedJson(built));
    EXPECT_TRUE(a == built);
    EXPECT_TRUE(built == a);
    EXPECT_FALSE(a == Json::parse(R"({"a": 1.0, "b": [true]})"));
    EXPECT_FALSE(SharedJson(1) == SharedJson(1.0));
    EXPECT_TRUE(SharedJson() == SharedJson(nullptr));
    EXPECT_FALSE(SharedJson() == SharedJson::empty_object());
}

TEST(ParseJsonText, OnlyTheFourWhiteSpaceBytesMayFollowTheObject) {
    // nlohmann's lexer stops at a NUL byte as if the text ended there.
    for (int b = 0; b < 256; ++b) {
        // The object takes 16 bytes, so whatever byte is added sits in column 17. The counter is
        // an int because an unsigned char could never reach 256 and the loop would not end.
        std::string text = R"({"accent":"red"})";
        text.push_back(static_cast<char>(b));
        const bool white = b == ' ' || b == '\t' || b == '\n' || b == '\r';
        auto r = parse_json_text(text);
        if (white) {
            EXPECT_TRUE(r.has_value()) << "byte " << b << ": " << r.error();
        } else {
            ASSERT_FALSE(r.has_value()) << "byte " << b;
            EXPECT_EQ(r.error(), "trailing characters at line 1 column 17") << "byte " << b;
        }
    }
    auto late = parse_json_text(std::string("{}\n\n  \0", 7));
    ASSERT_FALSE(late.has_value());
    EXPECT_EQ(late.error(), "trailing characters at line 3 column 3");
}

TEST(OrderedJson, KeepsInsertionOrderWhereTheSortedModelSorts) {
    OrderedJson ordered = OrderedJson::object();
    Json sorted = Json::object();
    // Both objects get the same keys in the same order, so the two dumps can differ only through
    // how each model stores its members.
    for (const char* key : {"key", "name", "width", "height", "primary"}) {
        ordered[key] = 1;
        sorted[key] = 1;
    }
    EXPECT_EQ(ordered.dump(), R"({"key":1,"name":1,"width":1,"height":1,"primary":1})");
    EXPECT_EQ(sorted.dump(), R"({"height":1,"key":1,"name":1,"primary":1,"width":1})");
}

TEST(LoneSurrogates, AreMendedAndPairsAreKept) {
    struct Case {
        std::string text;
        std::string mended;  // empty: unchanged
    } cases[] = {
        {R"(["\udc00"])", R"(["\ufffd"])"},
        {R"(["a\uD83D"])", R"(["a\ufffd"])"},
        {R"(["\ud83d\ude00"])", ""},  // a whole pair
        {R"(["\ud83d\ud83d\ude00"])", R"(["\ufffd\ud83d\ude00"])"},
        {R"(["\ude00\ud83d"])", R"(["\ufffd\ufffd"])"},
        {R"(["\\udc00"])", ""},  // an escaped backslash, then text
        {R"(["\\\udc00"])", R"(["\\\ufffd"])"},
        {R"(["\u00e9\n"])", ""},
        {R"(["\ud83d)", R"(["\ufffd)"},  // cut short: still mended
    };
    for (auto c : cases) {
        const bool lone = !c.mended.empty();
        EXPECT_EQ(json_has_lone_surrogate(c.text), lone) << c.text;
        std::string text = c.text;
        // The return value tells whether the text was changed, and it must agree with what
        // json_has_lone_surrogate reports for the same text.
        EXPECT_EQ(json_mend_lone_surrogates(text), lone) << c.text;
        EXPECT_EQ(text, lone ? c.mended : c.text);
    }
}

TEST(ParseJsonMessage, ReadsLoneSurrogatesAsReplacementCharacters) {
    auto r = parse_json_message(R"({"id": 7, "cmd": "x", "args": {"t": "ok\udc00", "u": "\ud83d\ude00"}})", 512);
    ASSERT_TRUE(r.has_value()) << r.error().message;
    EXPECT_EQ((*r)["args"]["t"], "ok\xEF\xBF\xBD");
    EXPECT_EQ((*r)["args"]["u"], "\xF0\x9F\x98\x80");
    // Duplicates are not refused here: the last one wins.
    auto dup = parse_json_message(R"({"a": 1, "a": 2})", 512);
    ASSERT_TRUE(dup.has_value());
    EXPECT_EQ((*dup)["a"], 2);
}

TEST(ParseJsonMessage, RefusesDepthWhileReadingAndKeepsWhatCameBefore) {
    // Levels: the frame 1, args 2, then the brackets.
    const std::string deep = R"({"id": 3, "args": )" + std::string(1'000'000, '[');
    auto r = parse_json_message(deep, 512);
    ASSERT_FALSE(r.has_value());
    // too_deep sets this refusal apart from a plain syntax error, and partial holds the members
    // read before it, so the id is still at hand.
    EXPECT_TRUE(r.error().too_deep);
    EXPECT_EQ(r.error().message, "recursion limit exceeded");
    ASSERT_TRUE(r.error().partial);
    EXPECT_EQ((*r.error().partial)["id"], 3);

    // 510 brackets inside the frame object make 511 nested containers and pass under a limit of
    // 512. One bracket more makes 512 and is refused, in the same way that parse_json_text refuses
    // its 128th level.
    const std::string ok = R"({"args": )" + std::string(510, '[') + std::string(510, ']') + "}";
    EXPECT_TRUE(parse_json_message(ok, 512).has_value());
    const std::string refused = R"({"args": )" + std::string(511, '[') + std::string(511, ']') + "}";
    EXPECT_FALSE(parse_json_message(refused, 512).has_value());

    // A syntax error also leaves the members read before it in partial, but too_deep stays false.
    auto broken = parse_json_message(R"({"id": 4, "cmd": nope})", 512);
    ASSERT_FALSE(broken.has_value());
    EXPECT_FALSE(broken.error().too_deep);
    EXPECT_EQ((*broken.error().partial)["id"], 4);
    EXPECT_FALSE(parse_json_message(std::string("{}\0x", 4), 512).has_value());
}

// Scalars inside a container add no level: [[1]] has two. In {"a": [1, {"b": {}}]} the object, the
// array, the inner object and the empty object make four, so a limit of 4 is not exceeded while 2
// is.
TEST(JsonDeeperThan, CountsTheTopLevelAsOne) {
    EXPECT_FALSE(json_deeper_than(Json(1), 1));
    EXPECT_FALSE(json_deeper_than(Json::parse("[[1]]"), 2));
    EXPECT_TRUE(json_deeper_than(Json::parse("[[1]]"), 1));
    EXPECT_TRUE(json_deeper_than(Json::parse(R"({"a": [1, {"b": {}}]})"), 2));
    EXPECT_FALSE(json_deeper_than(Json::parse(R"({"a": [1, {"b": {}}]})"), 4));
}

}  // namespace
}  // namespace kelvane::base
