#include <gtest/gtest.h>

#include "platform/detail/utf.hpp"

namespace kelvane::platform::detail {
namespace {

TEST(Utf, RoundTripsAndRepairsBadInput) {
    const std::string text = "Kelvane Настройки… 😀";
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16(text)), text);
    EXPECT_EQ(utf8_to_utf16("😀").size(), 2u);
    // A lone surrogate and a bad UTF-8 byte become U+FFFD.
    EXPECT_EQ(utf16_to_utf8(std::u16string(1, u'\xD83D')), "\xEF\xBF\xBD");
    EXPECT_EQ(utf16_to_utf8(utf8_to_utf16("a\xFF"
                                          "b")),
              "a\xEF\xBF\xBD"
              "b");
}

TEST(Utf, TruncatesLikeAWin32Buffer) {
    // A buffer of n units holds n - 1 units and the terminator.
    EXPECT_EQ(truncate_utf16("abcdef", 4), "abc");
    EXPECT_EQ(truncate_utf16("abc", 512), "abc");
    EXPECT_EQ(truncate_utf16("abc", 1), "");
    // A cut through a surrogate pair leaves U+FFFD.
    EXPECT_EQ(truncate_utf16("ab😀", 4), "ab\xEF\xBF\xBD");
}

}  // namespace
}  // namespace kelvane::platform::detail
