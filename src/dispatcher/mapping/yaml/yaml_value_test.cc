/*
 * Reads short YAML texts into nodes and checks how they are typed, converted to integers and
 * written out. parsed() keeps each document it reads in one static store, so the nodes that the
 * tests hold by reference outlive the call. value_of() builds on it by putting the text behind a
 * mapping key and returning that key's value. parse_decimal() and quoted_text() work on bare
 * strings and are tested without a document.
 */
#include "mapping/yaml/yaml_value.h"

#include <gtest/gtest.h>

#include <deque>
#include <limits>

#include "tests/support/yaml_fixtures.h"

namespace tessilo {
namespace {

// The top node of `yaml`; its document lives as long as the test program.
const YamlNode& parsed(const std::string& yaml) {
  // push_back leaves references to the deque's earlier documents valid, which a growing vector
  // would not.
  static std::deque<YamlDocument> documents;
  // Without a limit on aliases: the notation must cope with any graph.
  documents.push_back(read_yaml_document(yaml, std::numeric_limits<std::uint64_t>::max()));
  return *documents.back().root();
}

// Behind a key even an empty text gives a node: "v: " has an empty plain scalar as its value.
const YamlNode& value_of(const std::string& yaml) {
  return *parsed("v: " + yaml).members()[0].value;
}

// The text follows "v: " on the same line, so block scalars must indent their own lines.
struct KindCase {
  std::string yaml;
  ValueKind kind;
};

class ScalarKind : public ::testing::TestWithParam<KindCase> {};

TEST_P(ScalarKind, FollowsTheCoreSchema) {
  EXPECT_EQ(kind_of(value_of(GetParam().yaml)), GetParam().kind) << GetParam().yaml;
}

// Near misses stand beside accepted spellings: nULL mixes its case, and yes, on, 0b101 and 1_000
// have types in YAML 1.1 but are text in the core schema. Quotes make '60' text, yet !!int '60' is
// an integer, because the explicit tag outweighs the quotes.
INSTANTIATE_TEST_SUITE_P(
    CoreSchema, ScalarKind,
    ::testing::Values(
        KindCase{"", ValueKind::kNull}, KindCase{"~", ValueKind::kNull},
        KindCase{"null", ValueKind::kNull}, KindCase{"Null", ValueKind::kNull},
        KindCase{"NULL", ValueKind::kNull}, KindCase{"nULL", ValueKind::kText},
        KindCase{"true", ValueKind::kBoolean}, KindCase{"True", ValueKind::kBoolean},
        KindCase{"FALSE", ValueKind::kBoolean}, KindCase{"yes", ValueKind::kText},
        KindCase{"on", ValueKind::kText}, KindCase{"60", ValueKind::kInteger},
        KindCase{"-3", ValueKind::kInteger}, KindCase{"+7", ValueKind::kInteger},
        KindCase{"0060", ValueKind::kInteger}, KindCase{"0o17", ValueKind::kInteger},
        KindCase{"0x3C", ValueKind::kInteger}, KindCase{"0b101", ValueKind::kText},
        KindCase{"1_000", ValueKind::kText}, KindCase{"14.0", ValueKind::kFloat},
        KindCase{".5", ValueKind::kFloat}, KindCase{"1e3", ValueKind::kFloat},
        KindCase{"-.inf", ValueKind::kFloat}, KindCase{".NaN", ValueKind::kFloat},
        KindCase{"14 65", ValueKind::kText}, KindCase{"noteon", ValueKind::kText},
        KindCase{"'60'", ValueKind::kText}, KindCase{"\"true\"", ValueKind::kText},
        KindCase{"''", ValueKind::kText}, KindCase{"'~'", ValueKind::kText},
        KindCase{"!!str 60", ValueKind::kText}, KindCase{"!!int 60", ValueKind::kInteger},
        KindCase{"!!int '60'", ValueKind::kInteger}, KindCase{"! 60", ValueKind::kText},
        KindCase{"!x 60", ValueKind::kText}, KindCase{"|\n  60\n", ValueKind::kText},
        KindCase{">\n  true\n", ValueKind::kText}, KindCase{"[1, 2]", ValueKind::kSequence},
        KindCase{"{a: 1}", ValueKind::kMapping}, KindCase{"2001-12-14", ValueKind::kText}));

TEST(IntegerOf, ReadsEveryBaseAndRefusesWhatIsOutside64Bits) {
  // Leading zeros do not mean octal, which would give 48.
  EXPECT_EQ(integer_of(value_of("0060")), 60);
  EXPECT_EQ(integer_of(value_of("0o17")), 15);
  EXPECT_EQ(integer_of(value_of("0x3c")), 60);
  EXPECT_EQ(integer_of(value_of("-9223372036854775808")), std::numeric_limits<int64_t>::min());
  EXPECT_EQ(integer_of(value_of("9223372036854775807")), std::numeric_limits<int64_t>::max());
  EXPECT_EQ(integer_of(value_of("9223372036854775808")), std::nullopt);
  // This is 2^64, too large even for an unsigned 64-bit integer.
  EXPECT_EQ(integer_of(value_of("0x10000000000000000")), std::nullopt);
  // Quoted digits are text, so there is no integer to read.
  EXPECT_EQ(integer_of(value_of("'60'")), std::nullopt);
}

TEST(ParseDecimal, AcceptsSignLeadingZerosAndSurroundingSpaceOnly) {
  EXPECT_EQ(parse_decimal("60"), 60);
  EXPECT_EQ(parse_decimal("+7"), 7);
  EXPECT_EQ(parse_decimal(" -0060\t"), -60);
  // One bad character spoils the whole text: 144abc does not give 144. The last entry is a digit
  // outside ASCII.
  for (const char* bad : {"", " ", "14,", "0x0E", "14.0", "144abc", "1_000", "+", "- 1", "٣"}) {
    EXPECT_EQ(parse_decimal(bad), std::nullopt) << bad;
  }
  // The flag separates a number that is too large from text that is no number.
  bool out_of_range = false;
  EXPECT_EQ(parse_decimal("99999999999999999999", &out_of_range), std::nullopt);
  EXPECT_TRUE(out_of_range);
}

TEST(Bracketed, WritesValuesAsTheLogShowsThem) {
  EXPECT_EQ(bracketed(parsed("[Play, Start playback, noteon, 1, 60, space]")),
            "['Play', 'Start playback', 'noteon', 1, 60, 'space']");
  EXPECT_EQ(bracketed(parsed("{name: Play, keys: space, comment: x}")),
            "{'name': 'Play', 'keys': 'space', 'comment': 'x'}");
  // Numbers are shown by value, not as typed: 0x10 becomes 16 and 1e3 becomes 1000.0.
  EXPECT_EQ(bracketed(parsed("[~, true, False, 0x10, 14.0, 1e3, .inf, '5', [], {}]")),
            "[None, True, False, 16, 14.0, 1000.0, inf, '5', [], {}]");
  EXPECT_EQ(bracketed(parsed("[-.INF, +.Inf, .NaN]")), "[-inf, inf, nan]");
  EXPECT_EQ(bracketed(value_of("")), "None");
  EXPECT_EQ(bracketed(parsed("5")), "5");
  // An integer by kind for which integer_of() has no value; its digits must still appear.
  EXPECT_EQ(bracketed(parsed("99999999999999999999")), "99999999999999999999");
}

TEST(Bracketed, AliasesThatHoldThemselvesOrExpandWithoutEnd) {
  EXPECT_EQ(bracketed(parsed("&e [1, *e]")), "[1, [...]]");
  // Under b the list is new and is written, but the mapping inside it is still open, so only that
  // becomes {...}.
  EXPECT_EQ(bracketed(parsed("&m {a: *m, b: [*m]}")), "{'a': {...}, 'b': [{...}]}");
  // Ten anchors, each ten of the one before: 10^10 values if written out.
  const std::string laughs = testing::ten_anchors_of_ten();
  std::string shown = bracketed(parsed(laughs));
  // The limit of 10,000 plus the three dots.
  EXPECT_LE(shown.size(), 10003u);
  EXPECT_TRUE(shown.ends_with("...")) << shown.substr(shown.size() - 20);
}

TEST(Bracketed, AliasChainsFarDeeperThanTheTextAreWrittenWithoutRecursion) {
  // Each anchor holds the one before: the last is nested 100,000 deep,
  // though no line of the text is nested more than two.
  std::string chain = "- &a0 [x]\n";
  for (int i = 1; i < 100000; ++i) {
    chain += "- &a" + std::to_string(i) + " [*a" + std::to_string(i - 1) + "]\n";
  }
  const YamlNode& document = parsed(chain);
  std::string shown = bracketed(*document.items().back());
  // One bracket opens per level, so the cut comes long before the innermost 'x'.
  EXPECT_TRUE(shown == std::string(10000, '[') + "...") << shown.substr(9990);
  // Item 2 holds item 1, which holds item 0: three lists around 'x'.
  EXPECT_EQ(bracketed(*document.items()[2]), "[[['x']]]");
}

TEST(Bracketed, CutsAtACharacterBoundary) {
  // 3,999 letters put the cut in the middle of a two-byte character.
  std::string accents;
  for (int i = 0; i < 3000; ++i) accents += "\u00e9";
  // The brackets, quotes and letters before the first accent take 2 + 3,999 + 4 = 4,005 bytes. The
  // remaining 5,995 fit 2,997 whole accents, and 4,005 + 5,994 = 9,999.
  std::string shown = bracketed(value_of("[" + std::string(3999, 'x') + ", " + accents + "]"));
  ASSERT_TRUE(shown.ends_with("..."));
  std::string kept = shown.substr(0, shown.size() - 3);
  EXPECT_EQ(kept.size(), 9999u);
  EXPECT_TRUE(kept.ends_with("\u00e9"));
}

TEST(QuotedText, EscapesAsAPythonLiteral) {
  EXPECT_EQ(quoted_text("a"), "'a'");
  EXPECT_EQ(quoted_text("it's"), "\"it's\"");
  // With both quotes in the text, single quotes enclose it and the inner one is escaped.
  EXPECT_EQ(quoted_text("it's \"x\""), "'it\\'s \"x\"'");
  EXPECT_EQ(quoted_text("back\\slash"), "'back\\\\slash'");
  EXPECT_EQ(quoted_text("tab\there\nline\x01"), "'tab\\there\\nline\\x01'");
  // YAML breaks lines at these too, even inside a comment.
  EXPECT_EQ(quoted_text("a\u0085b\u2028c\u2029d"), "'a\\x85b\\u2028c\\u2029d'");
  // ESC and U+009B both start terminal control sequences, so neither may reach the output raw.
  EXPECT_EQ(quoted_text("esc\x1b[2J\u009b"), "'esc\\x1b[2J\\x9b'");
  EXPECT_EQ(quoted_text("ü"), "'ü'");
}

TEST(Displayed, ShowsTextBareAndOtherValuesBracketed) {
  EXPECT_EQ(displayed(value_of("Play it")), "Play it");
  EXPECT_EQ(displayed(value_of("")), "None");
  EXPECT_EQ(displayed(value_of("0x10")), "16");
  // Only text at the top is bare; inside a collection it keeps its quotes.
  EXPECT_EQ(displayed(value_of("[a, 1]")), "['a', 1]");
}

}  // namespace
}  // namespace tessilo
