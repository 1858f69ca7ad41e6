#include "text.h"

#include <gtest/gtest.h>

namespace tessilo {
namespace {

using Words = std::vector<std::string>;

TEST(SplitWords, SplitsAtEveryRunOfWhiteSpace) {
  EXPECT_EQ(split_words("ctrl  shift a"), (Words{"ctrl", "shift", "a"}));
  EXPECT_EQ(split_words("\tctrl\n shift\r\n"), (Words{"ctrl", "shift"}));
  EXPECT_EQ(split_words("ctrl\u00a0a"), (Words{"ctrl", "a"}));              // no-break space
  EXPECT_EQ(split_words("ctrl\u3000a\u2003b"), (Words{"ctrl", "a", "b"}));  // ideographic, em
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

}  // namespace
}  // namespace tessilo
