#include <gtest/gtest.h>

#include "base/text.hpp"

namespace kelvane::base {
namespace {

TEST(Utf8ToUtf16, WellFormedAndIllFormed) {
    struct Case {
        std::string in;
        std::u16string out;
    } cases[] = {
        {"", u""},
        {"abc", u"abc"},
        {"Привет", u"Привет"},
        {"\xE2\x82\xAC", u"\u20AC"},
        {"\xF0\x9F\x98\x80", u"\U0001F600"},  // a surrogate pair
        {"a\xFF"
         "b",
         u"a\uFFFDb"},
        {"\xC0\xAF", u"\uFFFD\uFFFD"},            // overlong: two ill-formed bytes
        {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},  // an encoded surrogate
        {"\xE2\x82", u"\uFFFD"},                  // cut short: one maximal subpart
        {"\xE2\x82"
         "x",
         u"\uFFFDx"},
        {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
        {"\x80", u"\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(utf8_to_utf16(c.in), c.out) << c.in;
}

TEST(IsValidUtf8, WholeTextWellFormed) {
    const std::pair<std::string, bool> cases[] = {
        {"", true},
        {"plain ascii", true},
        {"Привет, 中文 \xF0\x9F\x98\x80", true},
        {"\xF4\x8F\xBF\xBF", true},   // U+10FFFF, the last code point
        {"\xED\x9F\xBF", true},       // U+D7FF, just below the surrogates
        {"a\xFF", false},             // a byte that never starts a sequence
        {"\xC0\xAF", false},          // overlong
        {"\xE0\x9F\xBF", false},      // overlong three-byte form
        {"\xED\xA0\x80", false},      // an encoded surrogate
        {"\xF4\x90\x80\x80", false},  // above U+10FFFF
        {"\xE2\x82", false},          // cut short at the end
        {"\xE2\x82x", false},         // cut short before ASCII
        {"\x80", false},              // a lone continuation byte
        {std::string("a\0b", 3), true},
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_valid_utf8(text), valid) << text;
        // The decoder agrees: a valid text decodes without a replacement.
        bool all = true;
        for (std::size_t pos = 0; pos < text.size();) {
            bool ok = true;
            utf8_next(text, pos, ok);
            all = all && ok;
        }
        EXPECT_EQ(all, valid) << text;
    }
}

TEST(Utf16ToUtf8, PairsAndLoneSurrogates) {
    EXPECT_EQ(utf16_to_utf8(u"Ёлка \U0001F384"), "Ёлка \xF0\x9F\x8E\x84");
    EXPECT_EQ(utf16_to_utf8(std::u16string{u'a', char16_t(0xD800), u'b'}),
              "a\xEF\xBF\xBD"
              "b");
    EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xDC00), char16_t(0xD800)}), "\xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(utf16_to_utf8(std::u16string{char16_t(0xD83D)}), "\xEF\xBF\xBD");
    const std::string mixed = "x-\xE4\xB8\xAD-\xD0\xAF-\xF0\x9F\x98\x80";
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(mixed)), mixed);
}

TEST(IsAlphanumeric, LettersAndDigitsOfAnyScript) {
    for (char32_t cp :
         {U'a', U'Z', U'0', U'9', U'я', U'Ё', U'ß', U'中', U'ひ', U'한', U'٣', U'½', U'²', U'ª', U'Ω', U'\U00010400'}) {
        EXPECT_TRUE(is_alphanumeric(cp)) << std::hex << static_cast<unsigned>(cp);
    }
    for (char32_t cp : {U' ', U'_', U'-', U'.', U'\u00A0', U'\u00B7', U'\u0301', U'\u2028', U'€', U'\U0001F600',
                        U'\uFFFD', char32_t(0x110000)}) {
        EXPECT_FALSE(is_alphanumeric(cp)) << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(Paths, Utf8RoundTrip) {
    const std::string name = "Пользователь/AppData/Roaming";
    const auto p = path_from_utf8(name);
    EXPECT_TRUE(p == path_from_utf8("Пользователь") / "AppData" / "Roaming") << path_to_utf8(p);
    EXPECT_EQ(path_to_utf8(p.filename()), "Roaming");
    EXPECT_EQ(path_to_utf8(path_from_utf8("Ёж.json").stem()), "Ёж");
}

}  // namespace
}  // namespace kelvane::base
