/*
 * Compares the text helpers' results with literal expectations: splitting and trimming at ASCII
 * and Unicode spaces, lowering ASCII letters, and escaping with line feeds escaped or kept.
 */
#include "text/text.h"

#include <gtest/gtest.h>

namespace tessilo {
namespace {

using Words = std::vector<std::string>;

TEST(SplitWords, SplitsAtEveryRunOfWhiteSpace) {
  EXPECT_EQ(split_words("ctrl  shift a"), (Words{"ctrl", "shift", "a"}));
  EXPECT_EQ(split_words("\tctrl\n shift\r\n"), (Words{"ctrl", "shift"}));
  EXPECT_EQ(split_words("ctrl\u00a0a"), (Words{"ctrl", "a"}));              // no-break space
  EXPECT_EQ(split_words("ctrl\u3000a\u2003b"), (Words{"ctrl", "a", "b"}));  // ideographic, em
  // Accented letters share lead bytes with no space, so the words stay whole.
  EXPECT_EQ(split_words("caf\u00e9 \u00fc"), (Words{"caf\u00e9", "\u00fc"}));
  EXPECT_EQ(split_words(""), Words{});
  EXPECT_EQ(split_words(" \t\n"), Words{});
}

TEST(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(trim("  noteon \t"), "noteon");
  EXPECT_EQ(trim("\u00a0note on\u3000"), "note on");
  EXPECT_EQ(trim(""), "");
  EXPECT_EQ(ascii_lower("NoteOn"), "noteon");
}

struct EscapeCase {
  std::string_view text;
  std::string_view escaped;
};

// Every character that could end a line, move the cursor or start a terminal
// command is written as an escape; other text, UTF-8 included, stays.
TEST(EscapedText, WritesControlCharactersAndSeparatorsAsEscapes) {
  // The NUL case gives its length, since a view made from the bare literal would stop before the
  // NUL. The last three cases come back unchanged: printable UTF-8 with a no-break space, and two
  // sequences cut short.
  const EscapeCase cases[] = {
      {"pad", "pad"},
      {"pad\ntessilo: INFO - FAKE", "pad\\ntessilo: INFO - FAKE"},
      {"a\rb\tc", "a\\rb\\tc"},
      {"\x1b[2J", "\\x1b[2J"},
      {std::string_view("nul\0", 4), "nul\\x00"},
      {"del\x7f", "del\\x7f"},
      {"next\xc2\x85line", "next\\x85line"},
      {"csi\xc2\x9b", "csi\\x9b"},
      {"line\xe2\x80\xa8sep", "line\\u2028sep"},
      {"para\xe2\x80\xa9sep", "para\\u2029sep"},
      {"caf\xc3\xa9 \xe2\x80\xa6 \xc2\xa0", "caf\xc3\xa9 \xe2\x80\xa6 \xc2\xa0"},
      {"cut\xc2", "cut\xc2"},
      {"cut\xe2\x80", "cut\xe2\x80"},
  };
  for (const EscapeCase& c : cases) {
    EXPECT_EQ(escaped_text(c.text), c.escaped) << c.text;
  }
}

TEST(EscapedText, KeepsLineFeedsWhenAsked) {
  // Only the line feed stays raw; ESC and U+2028 are still escaped.
  EXPECT_EQ(escaped_text("a\nb\x1b\xe2\x80\xa8", LineFeed::kKept), "a\nb\\x1b\\u2028");
}

}  // namespace
}  // namespace tessilo
