/*
 * Pins the exact conversion between the Settings record and its JSON forms, and checks that
 * records behave as independent values. settings_from_text reads the file's text and
 * settings_from_json an already parsed value; settings_file_text and settings_to_json go the other
 * way, the first in a fixed member order, the second with sorted keys. The table of refusals
 * compares full messages, including line and column. The copy tests edit one record through its
 * shared JSON members and compare the others as file text, so a change that leaks into another
 * copy shows up.
 */
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "state/settings.hpp"

namespace kelvane::state {
namespace {

using base::Json;

// settings_file_text must match this byte for byte: two-space indent, members in this order and no
// line feed after the last brace. The legacy members bar_autohide and bar_off do not appear.
const char* const kDefaultFile = R"({
  "desk_icons": true,
  "autostart": true,
  "folder_look": {},
  "bar_mode": {},
  "widgets": {},
  "widget_opts": {},
  "widget_look": "glass",
  "bar_items": null,
  "accent": "sky",
  "bar_style": "islands",
  "bar_theme": {},
  "bar_presets": [],
  "custom_items": [],
  "codex": {},
  "opencode": {},
  "services": {},
  "claude": {}
})";

// Gives levels - 1 arrays inside each other, since the record takes level 1. For 128 that is 127
// opening brackets after the 14 characters that lead up to the value, so the last bracket, the one
// too deep, stands at column 14 + 127 = 141.
std::string nested(int levels) {
    // The record itself is level 1; bar_theme's value is level 2, and so on.
    std::string inner;
    for (int n = 2; n <= levels; ++n) inner += "[";
    for (int n = 2; n <= levels; ++n) inner += "]";
    return R"({"bar_theme": )" + inner + "}";
}

struct ReadCase {
    const char* name;
    std::string text;
    std::function<void(const Settings&)> check;  // empty: the text must be refused
    std::string error = {};                      // for refusals: the exact message
};

// For a value of the wrong kind, the column is that of the last character of the top-level
// member's value, even when the bad part lies deeper. In {"desk_icons": null} the null takes
// columns 16 to 19, so 19 is reported. In {"bar_off": [5]} the list takes 13 to 15, so 15 is
// reported and not 14, where the 5 stands. A duplicate key is reported at the closing quote of its
// second occurrence.
std::vector<ReadCase> read_cases() {
    return {
        {"EmptyObjectIsDefault", "{}", [](const Settings& s) { EXPECT_EQ(s, settings_default()); }},
        {"LineFeedAfterObject", "{}\n", [](const Settings& s) { EXPECT_EQ(s, settings_default()); }},
        {"AllJsonWhiteSpace", " \t\r\n{}\r\n\t ", [](const Settings& s) { EXPECT_EQ(s, settings_default()); }},
        {"UnknownKeysSkipped", R"({"zzz": [1, {"x": null}], "Desk_icons": 5, "accent": "rose"})",
         [](const Settings& s) {
             EXPECT_EQ(s.accent, "rose");
             // Desk_icons differs in its first letter, so it is an unknown key and the wrong kind
             // of its value does not matter.
             EXPECT_TRUE(s.desk_icons);
         }},
        {"LegacyKeysRead", R"({"bar_autohide": false, "bar_off": ["0,0", "1920,0"]})",
         [](const Settings& s) {
             EXPECT_EQ(s.bar_autohide, false);
             EXPECT_EQ(s.bar_off, (std::vector<std::string>{"0,0", "1920,0"}));
         }},
        {"LegacyNullMeansAbsent", R"({"bar_autohide": null, "bar_off": null})",
         [](const Settings& s) {
             // For the optional legacy members null reads as not set, while a null desk_icons or
             // autostart is refused.
             EXPECT_FALSE(s.bar_autohide.has_value());
             EXPECT_FALSE(s.bar_off.has_value());
         }},
        {"JsonValueNullStaysNull", R"({"bar_theme": null, "claude": null})",
         [](const Settings& s) {
             EXPECT_TRUE(s.bar_theme->is_null());
             EXPECT_TRUE(s.claude->is_null());
             EXPECT_TRUE(s.bar_items->is_null());
         }},
        {"UnknownBarModeKept", R"({"bar_mode": {"0,0": "Pinned", "1920,0": "sideways"}})",
         [](const Settings& s) {
             // Mode names are not checked against a list, so a differently written or unknown one
             // comes back as it was.
             EXPECT_EQ(s.bar_mode.at("0,0"), "Pinned");
             EXPECT_EQ(s.bar_mode.at("1920,0"), "sideways");
         }},
        {"DuplicateInsideBarModeKeepsLast", R"({"bar_mode": {"0,0": "off", "0,0": "float"}})",
         [](const Settings& s) { EXPECT_EQ(s.bar_mode.at("0,0"), "float"); }},
        {"DuplicateInsideJsonValueKeepsLast", R"({"bar_theme": {"height": 30, "height": 40}})",
         [](const Settings& s) { EXPECT_TRUE(base::json_equal(s.bar_theme, Json::parse(R"({"height": 40})"))); }},
        {"WidgetsElementsUnchecked", R"({"widgets": {"0,0": [1, "x", null, {"id": "clock"}], "1920,0": []}})",
         [](const Settings& s) {
             ASSERT_EQ(s.widgets.at("0,0").size(), 4u);
             // List elements are taken as they are: a null keeps its place and is not dropped.
             EXPECT_TRUE(s.widgets.at("0,0")[2]->is_null());
             EXPECT_TRUE(s.widgets.at("1920,0").empty());
         }},
        {"Nesting127Reads", nested(127), [](const Settings& s) { EXPECT_TRUE(s.bar_theme->is_array()); }},

        {"DeskIconsNull", R"({"desk_icons": null})", {}, "invalid type: null, expected a boolean at line 1 column 19"},
        {"AutostartString",
         R"({"autostart": "yes"})",
         {},
         R"(invalid type: string "yes", expected a boolean at line 1 column 19)"},
        {"AutostartZero",
         R"({"autostart": 0})",
         {},
         "invalid type: integer `0`, expected a boolean at line 1 column 15"},
        {"AutostartNull",
         "{\n  \"autostart\": null\n}",
         {},
         "invalid type: null, expected a boolean at line 2 column 19"},
        {"AccentNull", R"({"accent": null})", {}, "invalid type: null, expected a string at line 1 column 15"},
        {"BarModeNull", R"({"bar_mode": null})", {}, "invalid type: null, expected a map at line 1 column 17"},
        {"BarModeString",
         R"({"bar_mode": "auto"})",
         {},
         R"(invalid type: string "auto", expected a map at line 1 column 19)"},
        {"NumberInBarMode",
         R"({"bar_mode": {"0,0": 1}})",
         {},
         "invalid type: integer `1`, expected a string at line 1 column 23"},
        {"WidgetsNull", R"({"widgets": null})", {}, "invalid type: null, expected a map at line 1 column 16"},
        {"ObjectInWidgets",
         R"({"widgets": {"0,0": {}}})",
         {},
         "invalid type: map, expected a sequence at line 1 column 23"},
        {"NumberInBarOff",
         R"({"bar_off": [5]})",
         {},
         "invalid type: integer `5`, expected a string at line 1 column 15"},
        {"AutohideString",
         R"({"bar_autohide": "no"})",
         {},
         R"(invalid type: string "no", expected a boolean at line 1 column 21)"},
        {"FirstBadMemberOfTheFileReported",
         R"({"widget_look": 1.5, "autostart": null})",
         {},
         "invalid type: floating point `1.5`, expected a string at line 1 column 19"},
        {"DuplicateTopLevelKey",
         "{\"accent\": \"sky\",\n \"accent\": \"rose\"}",
         {},
         "duplicate field `accent` at line 2 column 9"},
        {"DuplicateUnknownTopLevelKey", R"({"x": 1, "x": 1})", {}, "duplicate field `x` at line 1 column 12"},
        {"ByteOrderMark", "\xEF\xBB\xBF{}", {}, "expected value, found a byte-order mark at line 1 column 1"},
        {"TrailingCharacter", "{}x", {}, "trailing characters at line 1 column 3"},
        {"SecondObject", "{}\n{}", {}, "trailing characters at line 2 column 1"},
        {"Nesting128Refused", nested(128), {}, "recursion limit exceeded at line 1 column 141"},
        {"NullRecord", "null", {}, "invalid type: null, expected struct Settings at line 1 column 4"},
        {"StringRecord", "\"x\"\n", {}, "invalid type: string \"x\", expected struct Settings at line 1 column 3"},
        {"ArrayRecord", "[true]", {}, "invalid type: sequence, expected struct Settings at line 1 column 6"},
    };
}

class SettingsFromText : public ::testing::TestWithParam<ReadCase> {};

TEST_P(SettingsFromText, ReadsOrRefuses) {
    const ReadCase& c = GetParam();
    auto r = settings_from_text(c.text);
    if (c.check) {
        ASSERT_TRUE(r.has_value()) << r.error();
        c.check(*r);
    } else {
        ASSERT_FALSE(r.has_value());
        EXPECT_EQ(r.error(), c.error);
    }
}

// Each case runs as a test of its own, named by its name member; gtest requires these names to be
// unique.
INSTANTIATE_TEST_SUITE_P(Cases, SettingsFromText, ::testing::ValuesIn(read_cases()),
                         [](const auto& info) { return std::string(info.param.name); });

// These texts hold no line feed, so the reported line is 1; the column is left open. The no-break
// space and the form feed are refused because JSON allows only space, tab, line feed and carriage
// return around values.
TEST(SettingsFromText, RefusalsThatDependOnTheReader) {
    // Texts whose message comes from the underlying reader: only the place is ours.
    for (const char* text : {"", " ", "{", "{\"accent\": }", "{\"a\": \"\xC3\"}", "\xC2\xA0{}", "\f{}", "{},"}) {
        auto r = settings_from_text(text);
        ASSERT_FALSE(r.has_value()) << text;
        EXPECT_NE(r.error().find(" at line 1 column "), std::string::npos) << r.error();
    }
}

// A parsed value has lost its position in the text, so the same refusals come without the line and
// column part.
TEST(SettingsFromJson, MessagesCarryNoPlace) {
    struct Case {
        const char* input;
        const char* error;
    } cases[] = {
        {R"({"desk_icons": null})", "invalid type: null, expected a boolean"},
        {R"({"bar_mode": {"0,0": false}})", "invalid type: boolean `false`, expected a string"},
        {R"({"widgets": {"0,0": "x"}})", R"(invalid type: string "x", expected a sequence)"},
        {"null", "invalid type: null, expected struct Settings"},
        {"7", "invalid type: integer `7`, expected struct Settings"},
    };
    for (const auto& c : cases) {
        auto r = settings_from_json(Json::parse(c.input));
        ASSERT_FALSE(r.has_value()) << c.input;
        EXPECT_EQ(r.error(), c.error);
    }
}

TEST(SettingsFromJson, ReadsWhatTheJsonFormHolds) {
    Settings s;
    s.bar_mode = {{"0,0", "pinned"}};
    s.widgets = {{"0,0", {Json::parse(R"({"id": "clock", "x": 10, "y": 20.5})")}}};
    s.bar_theme = Json::parse(R"({"height": 32, "я": "ё"})");
    s.bar_items = nullptr;
    auto r = settings_from_json(settings_to_json(s));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, s);
}

TEST(SettingsFileText, DefaultRecord) {
    EXPECT_EQ(settings_file_text(settings_default()), kDefaultFile);
    EXPECT_EQ(settings_file_text(*settings_from_text("{}")), kDefaultFile);
}

// The record's own members keep their fixed order, but keys inside maps and objects are sorted by
// byte: - is 0x2D, 0 is 0x30 and 1 is 0x31, which puts -1920,0 before 0,0 and that before
// 1920,-360. Cyrillic text is written as it is, while the control character stays escaped.
TEST(SettingsFileText, ByteOrderRawTextAndNumberKinds) {
    Settings s;
    s.bar_autohide = true;
    s.bar_off = std::vector<std::string>{"0,0"};
    s.bar_mode = {{"0,0", "pinned"}, {"-1920,0", "off"}, {"1920,-360", "weird"}};
    s.widgets = {{"0,0", {Json::parse(R"({"y": 2, "id": "note", "x": -1})")}}, {"-1920,0", {}}};
    s.widget_look = "стекло";
    // The number kinds must survive: 1e2 is a float and comes out as 100.0, side keeps its .0, and
    // 18446744073709551615, the largest unsigned 64-bit value, must not turn into a float.
    s.bar_theme = Json::parse(R"({"side": 1.0, "height": 30, "top": 1e2, "big": 18446744073709551615,
                                 "quote": "a\"b\\c\u0001", "b": [], "a": {}})");
    s.folder_look = Json::object();
    s.bar_presets = Json::parse(R"([{"name": "Тёмная"}])");
    const std::string expected = R"({
  "desk_icons": true,
  "autostart": true,
  "folder_look": {},
  "bar_mode": {
    "-1920,0": "off",
    "0,0": "pinned",
    "1920,-360": "weird"
  },
  "widgets": {
    "-1920,0": [],
    "0,0": [
      {
        "id": "note",
        "x": -1,
        "y": 2
      }
    ]
  },
  "widget_opts": {},
  "widget_look": "стекло",
  "bar_items": null,
  "accent": "sky",
  "bar_style": "islands",
  "bar_theme": {
    "a": {},
    "b": [],
    "big": 18446744073709551615,
    "height": 30,
    "quote": "a\"b\\c\u0001",
    "side": 1.0,
    "top": 100.0
  },
  "bar_presets": [
    {
      "name": "Тёмная"
    }
  ],
  "custom_items": [],
  "codex": {},
  "opencode": {},
  "services": {},
  "claude": {}
})";
    EXPECT_EQ(settings_file_text(s), expected);

    // Read back, everything but the legacy members survives with its number kinds.
    auto back = settings_from_text(expected);
    ASSERT_TRUE(back.has_value()) << back.error();
    // The legacy members do not reach the text, so they are cleared before comparing; equality
    // does look at them.
    Settings without_legacy = s;
    without_legacy.bar_autohide.reset();
    without_legacy.bar_off.reset();
    EXPECT_EQ(*back, without_legacy);
}

// The JSON form sorts its members, unlike the file text. In byte order _ (0x5F) comes before s
// (0x73), so widget_look and widget_opts stand before widgets.
TEST(SettingsToJson, SeventeenMembersInByteOrderWithoutLegacy) {
    Settings s;
    s.bar_autohide = false;
    s.bar_off = std::vector<std::string>{};
    const Json j = settings_to_json(s);
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys,
              (std::vector<std::string>{"accent", "autostart", "bar_items", "bar_mode", "bar_presets", "bar_style",
                                        "bar_theme", "claude", "codex", "custom_items", "desk_icons", "folder_look",
                                        "opencode", "services", "widget_look", "widget_opts", "widgets"}));
    EXPECT_TRUE(j["bar_mode"].is_object());
    EXPECT_TRUE(j["widgets"].is_object());
}

class SettingsCopy : public ::testing::Test {
protected:
    // Every JSON member gets content other than its default, and monitor 1920,0 an empty list, so
    // that each entry of edits() has something to change.
    static Settings full() {
        auto s = settings_from_text(R"({"folder_look": {"size": 96}, "bar_mode": {"0,0": "pinned"},
            "widgets": {"0,0": [{"id": "clock", "x": 1, "y": 2}], "1920,0": []},
            "widget_opts": {"clock": {"top": true}}, "bar_items": {"left": ["clock"]},
            "bar_theme": {"height": 32}, "bar_presets": [{"name": "Тёмная"}],
            "custom_items": [{"id": "c1", "interval": 30}], "codex": {"show": "always"},
            "opencode": {"show": "running"}, "services": {"claude": false},
            "claude": {"source": "api", "interval": 300}})");
        EXPECT_TRUE(s.has_value());
        // EXPECT_TRUE does not end the function, so a failed parse falls back to a default record
        // instead of reading a value that is not there.
        return s.value_or(Settings{});
    }

    // Pointers to the ten SharedJson members let one loop apply the same edit to each of them. A
    // new JSON member has to be added here to be covered.
    static constexpr base::SharedJson Settings::*kJsonMembers[] = {
        &Settings::folder_look, &Settings::widget_opts,  &Settings::bar_items, &Settings::bar_theme,
        &Settings::bar_presets, &Settings::custom_items, &Settings::codex,     &Settings::opencode,
        &Settings::services,    &Settings::claude,
    };

    // Every way a holder can change a JSON value in place or replace it.
    static std::vector<std::pair<std::string, std::function<void(Settings&)>>> edits() {
        std::vector<std::pair<std::string, std::function<void(Settings&)>>> out;
        for (std::size_t n = 0; n < std::size(kJsonMembers); ++n) {
            const auto m = kJsonMembers[n];
            out.emplace_back("mutate member " + std::to_string(n), [m](Settings& s) {
                Json& v = (s.*m).mutate();
                // bar_presets and custom_items are arrays, and nlohmann throws when an array is
                // indexed with a string key.
                if (v.is_array())
                    v.push_back("added");
                else
                    v["added"] = 1;
            });
            out.emplace_back("assign member " + std::to_string(n), [m](Settings& s) { s.*m = Json("replaced"); });
        }
        out.emplace_back("widget element", [](Settings& s) { s.widgets.at("0,0")[0].mutate()["x"] = 500; });
        // The list under 1920,0 starts out empty, so this tests the copy of the list itself, not
        // of an element.
        out.emplace_back("widget list", [](Settings& s) { s.widgets.at("1920,0").emplace_back(Json::object()); });
        return out;
    }
};

TEST_F(SettingsCopy, ChangingOneCopyNeverChangesAnother) {
    const std::string text = settings_file_text(full());
    for (const auto& [name, edit] : edits()) {
        // Built anew for each edit, so a leak from one edit cannot hide or cause a failure in the
        // next.
        const Settings original = full();
        Settings copy = original;
        edit(copy);
        EXPECT_EQ(settings_file_text(original), text) << name;
        EXPECT_FALSE(copy == original) << name;

        // The other way round, and through a copy of a copy.
        Settings source = full();
        const Settings first = source;
        const Settings second = first;
        edit(source);
        EXPECT_EQ(settings_file_text(first), text) << name;
        EXPECT_EQ(settings_file_text(second), text) << name;
        EXPECT_TRUE(first == second) << name;
    }
}

// Covers both a default record made before the edits, b, and one made after them by
// settings_default(); neither may see what mutate() did to a.
TEST_F(SettingsCopy, EditingADefaultRecordLeavesTheDefaultsAlone) {
    Settings a = settings_default();
    Settings b;
    for (const auto m : kJsonMembers) {
        Json& v = (a.*m).mutate();
        // bar_items is null by default, neither an array nor an object, so it is replaced whole.
        if (v.is_null())
            v = "set";
        else if (v.is_array())
            v.push_back(1);
        else
            v["k"] = 1;
    }
    EXPECT_FALSE(a == b);
    EXPECT_EQ(settings_file_text(b), kDefaultFile);
    EXPECT_EQ(settings_file_text(settings_default()), kDefaultFile);
}

TEST(SettingsEquality, EveryMemberCountsAndNumbersByKind) {
    const Settings base = settings_default();
    // Some of these differ from the default only in being present or empty: an empty bar_off is
    // not the same as none, an empty widget list still adds its key, and null is not the empty
    // object that claude starts with.
    const std::vector<std::function<void(Settings&)>> changes = {
        [](Settings& s) { s.desk_icons = false; },
        [](Settings& s) { s.bar_autohide = true; },
        [](Settings& s) { s.bar_off = std::vector<std::string>{}; },
        [](Settings& s) { s.bar_mode["0,0"] = "auto"; },
        [](Settings& s) { s.widgets["0,0"] = {}; },
        [](Settings& s) { s.bar_items = Json::object(); },
        [](Settings& s) { s.claude = nullptr; },
        [](Settings& s) { s.accent = "rose"; },
    };
    for (std::size_t n = 0; n < changes.size(); ++n) {
        Settings changed = base;
        changes[n](changed);
        EXPECT_FALSE(changed == base) << "change " << n;
    }

    Settings a = base, b = base;
    // Equal in value but of different kinds, an integer and a float, so the records count as
    // different.
    a.bar_theme = Json::parse(R"({"height": 1})");
    b.bar_theme = Json::parse(R"({"height": 1.0})");
    EXPECT_FALSE(a == b);

    // Starts again from an empty object; otherwise the height from above would stay in a.
    a.bar_theme = Json::object();
    a.bar_theme.mutate()["b"] = 1;
    a.bar_theme.mutate()["a"] = 2;
    b.bar_theme = Json::parse(R"({"a": 2, "b": 1})");
    EXPECT_TRUE(a == b);  // members inserted in another order, same object
}

}  // namespace
}  // namespace kelvane::state
