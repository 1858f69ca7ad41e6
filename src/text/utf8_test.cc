/*
 * Checks UTF-8 validation, the conversion of byte offsets to lines and columns, encoding and the
 * detection of UTF-16 marks. The first two run as parameterized tests over tables of cases; the
 * encoding test also passes its results back to the validator.
 */
#include "text/utf8.h"

#include <gtest/gtest.h>

#include <string>

namespace tessilo {
namespace {

// `invalid` is the byte offset expected from first_invalid_utf8(), or nullopt when the whole text
// is valid.
struct Utf8Case {
  std::string text;
  std::optional<std::size_t> invalid;
};

class FirstInvalidUtf8 : public ::testing::TestWithParam<Utf8Case> {};

TEST_P(FirstInvalidUtf8, FindsTheFirstSequenceThatIsNotUtf8) {
  EXPECT_EQ(first_invalid_utf8(GetParam().text), GetParam().invalid) << GetParam().text;
}

// The offset expected is that of the sequence's first byte, even where a later byte breaks it: in
// "x\xE2\x82x" the fault shows at byte 3, but the result is 1. The text with a NUL gives its
// length, as the literal alone would end at the NUL.
INSTANTIATE_TEST_SUITE_P(
    Sequences, FirstInvalidUtf8,
    ::testing::Values(Utf8Case{"", std::nullopt}, Utf8Case{"plain ascii\n", std::nullopt},
                      Utf8Case{"\xEF\xBB\xBF\u00e9\u20ac\U0001F3B9\U0010FFFF", std::nullopt},
                      Utf8Case{std::string("a\0b", 3), std::nullopt},
                      Utf8Case{"A\xFF\xFE", 1},            // bytes that never occur
                      Utf8Case{"ab\x80", 2},               // a stray continuation byte
                      Utf8Case{"caf\xE9 au lait", 3},      // Latin-1: a lead without follower
                      Utf8Case{"\xE2\x82", 0},             // cut short at the end
                      Utf8Case{"x\xE2\x82x", 1},           // cut short inside
                      Utf8Case{"\xC0\xAF", 0},             // overlong '/'
                      Utf8Case{"\xE0\x80\xAF", 0},         // overlong, three bytes
                      Utf8Case{"\xED\xA0\x80", 0},         // a surrogate
                      Utf8Case{"ok \xF4\x90\x80\x80", 3},  // beyond U+10FFFF
                      Utf8Case{"\xF5\x80\x80\x80", 0}));

// `offset` counts bytes from the start of the text, a mark included; `line` and `column` count
// from 1.
struct PositionCase {
  std::string text;
  std::size_t offset;
  std::uint32_t line;
  std::uint32_t column;
};

class TextPositionOf : public ::testing::TestWithParam<PositionCase> {};

TEST_P(TextPositionOf, CountsLinesAndCharactersAsTheYamlReader) {
  TextPosition at = text_position(GetParam().text, GetParam().offset);
  EXPECT_EQ(at.line, GetParam().line) << GetParam().text;
  EXPECT_EQ(at.column, GetParam().column) << GetParam().text;
}

// In the text with two accented letters, offset 5 follows characters of 2, 1 and 2 bytes, hence
// column 4. Offset 99 is cut to 3, just after "abc". In the last case the surrogate pair takes one
// column, so the "!" at byte 6 is in column 2. Some literals are split after the mark because a
// hex escape would otherwise take in the letters a and b that follow.
INSTANTIATE_TEST_SUITE_P(
    Texts, TextPositionOf,
    ::testing::Values(PositionCase{"abc", 0, 1, 1}, PositionCase{"abc", 2, 1, 3},
                      PositionCase{"a\nbc", 3, 2, 2}, PositionCase{"a\r\nbc", 4, 2, 2},
                      PositionCase{"a\rbc", 3, 2, 2}, PositionCase{"\u00e9t\u00e9!", 5, 1, 4},
                      PositionCase{"\xEF\xBB\xBF"
                                   "ab",
                                   4, 1, 2},
                      PositionCase{"abc", 99, 1, 4},
                      // UTF-16 after its mark, little and big endian
                      PositionCase{std::string("\xFF\xFE"
                                               "a\0\n\0b\0c\0",
                                               10),
                                   8, 2, 2},
                      PositionCase{std::string("\xFE\xFF\0a\0\n\0b\0c", 10), 8, 2, 2},
                      PositionCase{std::string("\xFF\xFE\x3C\xD8\xB9\xDF!\0", 8), 6, 1, 2}));

TEST(Utf8Of, EncodesEachSequenceLength) {
  EXPECT_EQ(utf8_of(U'<'), "<");
  EXPECT_EQ(utf8_of(U'\u00E9'), "\xC3\xA9");              // é
  EXPECT_EQ(utf8_of(U'\u07FF'), "\xDF\xBF");              // the last of two bytes
  EXPECT_EQ(utf8_of(U'\u20AC'), "\xE2\x82\xAC");          // €
  EXPECT_EQ(utf8_of(U'\U0001F3B9'), "\xF0\x9F\x8E\xB9");  // 🎹
  // U+10FFFF is the largest code point that utf8_of() accepts, and U+FFFD lies near the end of the
  // three-byte range.
  for (const char32_t c : {U'\u0439', U'\uFFFD', U'\U0010FFFF'}) {
    EXPECT_EQ(first_invalid_utf8(utf8_of(c)), std::nullopt);
  }
}

TEST(Utf16Mark, EitherByteOrder) {
  EXPECT_TRUE(starts_with_utf16_mark("\xFF\xFE-"));
  EXPECT_TRUE(starts_with_utf16_mark("\xFE\xFF"));
  EXPECT_FALSE(starts_with_utf16_mark("\xEF\xBB\xBF"));
  // Half a mark does not count as one.
  EXPECT_FALSE(starts_with_utf16_mark("\xFF"));
}

}  // namespace
}  // namespace tessilo
