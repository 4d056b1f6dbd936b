#include "apps/text_limits.h"

#include <gtest/gtest.h>

namespace vantore {
namespace {

TEST(TextLimits, CutCountsCharactersNotBytes) {
  struct Case {
    std::string_view text;
    std::size_t max;
    std::string_view expected;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"abc", 10, "abc"},
      {"abc", 0, ""},
      {"", 5, ""},
      {"h\u00e9llo", 2, "h\u00e9"},               // two-byte character kept whole
      {"\u20ac\u20ac\u20ac", 2, "\u20ac\u20ac"},  // three-byte characters
      {"a\U0001F600b", 2, "a\U0001F600"},         // four-byte character
      {"\u65e5\u672c\u8a9e", 3, "\u65e5\u672c\u8a9e"},
  };
  for (const auto& c : cases) EXPECT_EQ(cut_chars(c.text, c.max), c.expected) << c.text << " / " << c.max;
}

TEST(TextLimits, InvalidUtf8BecomesReplacementCharacters) {
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    std::string text;
    std::string expected;
  } cases[] = {
      {"ok", "ok"},
      {"a\x80"
       "b",
       "a" + fffd + "b"},         // stray continuation byte
      {"a\xE2\x82", "a" + fffd},  // truncated three-byte sequence: one replacement
      {"\xE2\x82"
       "b",
       fffd + "b"},
      {"\xC0\xAF", fffd + fffd},                        // overlong form: each byte on its own
      {"\xED\xA0\x80", fffd + fffd + fffd},             // surrogate
      {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},  // above U+10FFFF
      {"\xFF", fffd},
      {"\xF0\x9F\x98", fffd},  // truncated emoji
      {"\xEF\xBF\xBD", fffd},  // a real U+FFFD stays one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_valid_utf8(c.text), c.expected) << testing::PrintToString(c.text);
    EXPECT_EQ(cut_chars(c.text, 100), c.expected) << testing::PrintToString(c.text);
  }
  // A cut counts each replacement as one character.
  EXPECT_EQ(cut_chars("\x80\x80\x80z", 2), fffd + fffd);
}

TEST(TextLimits, TrimRemovesUnicodeWhiteSpace) {
  struct Case {
    std::string_view text, expected;
  } cases[] = {
      {"  a b  ", "a b"}, {"\t\r\nx\n", "x"}, {"\u00a0\u3000x\u2003\u202f", "x"},
      {"   ", ""},        {"", ""},           {"\u200bx", "\u200bx"},  // a zero-width space is not white space
  };
  for (const auto& c : cases) EXPECT_EQ(trim_text(c.text), c.expected) << c.text;
}

TEST(TextLimits, LowerCase) {
  struct Case {
    std::string_view text, expected;
  } cases[] = {
      {"KeePass.EXE", "keepass.exe"},
      {"\u00c4\u00d6\u00dc \u00c9", "\u00e4\u00f6\u00fc \u00e9"},
      {"\u00d7", "\u00d7"},  // the multiplication sign has no small form
      {"\u0141\u00d3D\u0179", "\u0142\u00f3d\u017a"},
      {"\u0178", "\u00ff"},
      {"\u0130", "i"},
      {"\u0391\u0398\u0397\u039d\u0391", "\u03b1\u03b8\u03b7\u03bd\u03b1"},
      {"\u041c\u041e\u0421\u041a\u0412\u0410 \u0401", "\u043c\u043e\u0441\u043a\u0432\u0430 \u0451"},
      {"\u1ea0", "\u1ea1"},
      {"\uff21\uff22", "\uff41\uff42"},
      {"\u65e5\u672c", "\u65e5\u672c"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_lower_text(c.text), c.expected) << c.text;
}

TEST(TextLimits, CollapseWhiteSpace) {
  EXPECT_EQ(collapse_white_space("  Google \t  Chrome \n"), "Google Chrome");
  EXPECT_EQ(collapse_white_space("a\u00a0\u00a0b"), "a b");
  EXPECT_EQ(collapse_white_space(" \t "), "");
}

}  // namespace
}  // namespace vantore
