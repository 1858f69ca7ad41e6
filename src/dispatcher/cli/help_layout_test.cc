/*
 * Checks the text layout of command-line help by comparing whole returned strings, so a change in
 * a blank, a line break or the final newline fails a row. Three groups of rows cover the wrapping
 * of the usage line, the splitting of a usage text into parts and the column at which an
 * argument's help begins. Each row is independent, since the functions under test keep no state
 * between calls.
 */
#include "cli/help_layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessilo {
namespace {

struct UsageCase {
  const char* what;
  std::vector<std::string> parts;
  std::string expected;
};

class UsageLayout : public ::testing::TestWithParam<UsageCase> {};

// The row of 66 x's fills the line: 11 + 1 + 66 = 78, which isn't above the limit. The positional
// isn't measured, so it still follows on that line. With [-a] the line is at 16, and 16 + 1 + 63 =
// 80 forces the break. Continuation lines start with 12 blanks, the prefix and one more.
TEST_P(UsageLayout, WrapsAsArgparse) {
  EXPECT_EQ(usage_layout("prog", GetParam().parts, "[FILE]"), GetParam().expected);
}

// "usage: prog" is 11 columns; a line holds 78.
INSTANTIATE_TEST_SUITE_P(
    Lines, UsageLayout,
    ::testing::Values(UsageCase{"one line, the positional after the parts",
                                {"[-a]", "[-b B]"},
                                "usage: prog [-a] [-b B] [FILE]\n"},
                      UsageCase{"no parts", {}, "usage: prog [FILE]\n"},
                      UsageCase{"exactly 78 columns stays on the line",
                                {std::string(66, 'x')},
                                "usage: prog " + std::string(66, 'x') + " [FILE]\n"},
                      UsageCase{"one column more wraps under the first part, positional alone",
                                {"[-a]", std::string(63, 'y')},
                                "usage: prog [-a]\n"
                                "            " +
                                    std::string(63, 'y') +
                                    "\n"
                                    "            [FILE]\n"},
                      UsageCase{"a part too long for any line is not wrapped again",
                                {"[-a]", std::string(80, 'z'), "[-c]"},
                                "usage: prog [-a]\n"
                                "            " +
                                    std::string(80, 'z') +
                                    "\n"
                                    "            [-c]\n"
                                    "            [FILE]\n"}),
    [](const auto& info) { return std::to_string(info.index); });

// The rows' parts are what Python's re.findall gives for argparse's pattern.
TEST(UsageParts, SplitAsArgparseSplits) {
  // A closing bracket ends a part only before a blank or the end, so "(c)d" stays whole. A bracket
  // with no such end falls back to splitting at blanks.
  const struct {
    const char* text;
    std::vector<std::string> parts;
  } cases[] = {
      {"[-h] [-p PORT]  [--wait]", {"[-h]", "[-p PORT]", "[--wait]"}},
      {"[--a | --b [X] | --c]", {"[--a | --b [X]", "|", "--c]"}},
      {"[--a | --b]", {"[--a | --b]"}},
      {"[[x]] (a (b)) (c)d", {"[[x]]", "(a (b))", "(c)d"}},
      {"[unclosed x]y z", {"[unclosed", "x]y", "z"}},
      {"[never", {"[never"}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(usage_parts(c.text), c.parts) << c.text;
}

struct EntryCase {
  const char* form;
  std::string expected;
};

class HelpEntry : public ::testing::TestWithParam<EntryCase> {};

// The longest form that keeps its text beside it has 20 characters: 2 + 20 + 2 = 24. With 21 the
// sum is 25 and the line breaks.
TEST_P(HelpEntry, PutsTheTextAtColumn24) {
  EXPECT_EQ(help_entry(GetParam().form, "text"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Columns, HelpEntry,
    ::testing::Values(EntryCase{"-h, --help", "  -h, --help            text\n"},
                      // 20 characters and the indent: two blanks still fit.
                      EntryCase{"-p PORT, --port PORT", "  -p PORT, --port PORT  text\n"},
                      // One more and the text goes to the next line.
                      EntryCase{"-p PORTS, --port PORT",
                                "  -p PORTS, --port PORT\n                        text\n"}),
    [](const auto& info) { return std::to_string(info.index); });

}  // namespace
}  // namespace tessilo
