/*
 * Exercises the YAML reader from the outside: each test feeds a text to one of the two read
 * functions and checks the tree, the visited items or the error that comes out. Tables of inputs
 * drive the cases that differ only in data, with a tree flattened to a string by the shape helper
 * so that text, style and tag are compared at once. Tests about aliases compare node addresses
 * instead, since sharing a node is the point and a cyclic tree cannot be walked to its end.
 * Streamed reading goes through a fixture that turns items into strings during the visit, because
 * the nodes may be gone afterwards.
 */
#include "mapping/yaml/yaml_document.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/yaml_fixtures.h"
#include "tests/support/yaml_shape.h"

namespace tessilo {
namespace {

using testing::shape;

// One input and its expected flattening: brackets hold a sequence, braces a mapping, quotes a
// scalar's text. A style other than plain follows as "/N" and a tag in angle brackets, so `!!int
// '7'` becomes '7'/1<tag:yaml.org,2002:int>.
struct ShapeCase {
  std::string yaml;
  std::string shape;
};

class DocumentShape : public ::testing::TestWithParam<ShapeCase> {};

TEST_P(DocumentShape, KeepsTextStyleAndTag) {
  YamlDocument document = read_yaml_document(GetParam().yaml);
  // Stops here on a missing root, since the next line dereferences it.
  ASSERT_NE(document.root(), nullptr);
  EXPECT_EQ(shape(*document.root()), GetParam().shape) << GetParam().yaml;
}

// Styles: 1 single-quoted, 2 double-quoted, 3 literal, 4 folded.
INSTANTIATE_TEST_SUITE_P(
    Reader, DocumentShape,
    ::testing::Values(
        ShapeCase{"- {name: Play, keys: space}\n- [a, 1]\n",
                  "[{'name':'Play' 'keys':'space'} ['a' '1']]"},
        ShapeCase{"- name: Play\n  keys: ctrl s\n", "[{'name':'Play' 'keys':'ctrl s'}]"},
        ShapeCase{"[plain, 'single', \"double\", '', ~]",
                  "['plain' 'single'/1 'double'/2 ''/1 '~']"},
        ShapeCase{"[\"tab\\there\", 'it''s', \"\\u00e9\"]", "['tab\there'/2 'it's'/1 '\u00e9'/2]"},
        ShapeCase{"- |\n  two\n  lines\n- >\n  folded\n  text\n",
                  "['two\nlines\n'/3 'folded text\n'/4]"},
        ShapeCase{"- {a: }\n", "[{'a':''}]"}, ShapeCase{"-\n- \n", "['' '']"},
        ShapeCase{"[!!str 60, !!int '7', ! x, !local y, !!seq []]",
                  "['60'<tag:yaml.org,2002:str> '7'/1<tag:yaml.org,2002:int> 'x'<!> "
                  "'y'<!local> [<tag:yaml.org,2002:seq>]]"},
        ShapeCase{"%TAG !e! tag:example.com,2000:\n---\n[!e!x 1]", "['1'<tag:example.com,2000:x>]"},
        ShapeCase{"{keys: a, keys: b}", "{'keys':'a' 'keys':'b'}"},
        ShapeCase{"{? [a, b]\n : x}", "{['a' 'b']:'x'}"}, ShapeCase{"\xEF\xBB\xBF- a\n", "['a']"},
        ShapeCase{"- a\r\n- b\r\n", "['a' 'b']"},
        ShapeCase{std::string("\xFF\xFE-\0 \0\xE9\0\n\0", 10), "['\u00e9']"},
        ShapeCase{"- a\n...\n", "['a']"}, ShapeCase{"--- \n- a\n", "['a']"},
        ShapeCase{"- name:\tA\n", "[{'name':'A'}]"}));

TEST(YamlDocument, PositionsOfEveryNodeCountFromOne) {
  YamlDocument document = read_yaml_document(
      "# comment\n"
      "- name: Save\n"
      "  keys: ctrl s\n"
      "- [Play, \u00e9t\u00e9, x]\n");
  const YamlNode& top = *document.root();
  EXPECT_EQ(top.line(), 2u);
  EXPECT_EQ(top.column(), 1u);
  // The item starts at its first key, not at the dash, hence column 3. Its second value follows "
  // keys: ", eight characters, hence column 9.
  const YamlNode& save = *top.items()[0];
  EXPECT_EQ(save.line(), 2u);
  EXPECT_EQ(save.column(), 3u);
  EXPECT_EQ(save.members()[1].key->line(), 3u);
  EXPECT_EQ(save.members()[1].value->column(), 9u);
  // In the fourth line the bracket is at column 3 and x at column 15; a count of bytes would put x
  // at 17, as each é takes two.
  const YamlNode& play = *top.items()[1];
  EXPECT_EQ(play.line(), 4u);
  EXPECT_EQ(play.column(), 3u);
  // Columns count characters: "été" is three of them, five bytes.
  EXPECT_EQ(play.items()[2]->column(), 15u);
}

TEST(YamlDocument, AliasesShareTheAnchorsNode) {
  YamlDocument document = read_yaml_document("- &k [ctrl, s]\n- *k\n- &k other\n- *k\n");
  auto items = document.root()->items();
  // Compares addresses, not contents: an equal copy of the sequence would fail.
  EXPECT_EQ(items[1], items[0]);
  // A later anchor of the same name counts from there on.
  EXPECT_EQ(items[3], items[2]);
  EXPECT_EQ(items[3]->text(), "other");
}

// The alias stands inside the collection it names, so the anchor must be known from the moment the
// collection opens, before its size is. The checks look one step down and stop, as following the
// cycle would never end.
TEST(YamlDocument, ACollectionCanHoldItself) {
  YamlDocument sequence = read_yaml_document("&e [1, *e]");
  EXPECT_EQ(sequence.root()->items()[1], sequence.root());
  YamlDocument mapping = read_yaml_document("&m {a: *m}");
  EXPECT_EQ(mapping.root()->members()[0].value, mapping.root());
}

TEST(YamlDocument, AnchorsStandingForBillionsOfValuesStaySmall) {
  const std::string laughs = testing::ten_anchors_of_ten();
  // The largest possible limit switches the refusal off in effect, which leaves the sharing itself
  // to be tested.
  YamlDocument document = read_yaml_document(laughs, std::numeric_limits<std::uint64_t>::max());
  const YamlNode& last = *document.root()->items()[9];
  ASSERT_EQ(last.size(), 10u);
  // The first and tenth entries are one node, and that node is the ninth item of the root, so ten
  // uses cost ten pointers and no copies.
  EXPECT_EQ(last.items()[0], last.items()[9]);
  EXPECT_EQ(last.items()[0], document.root()->items()[8]);
}

// As far as their anchors' nodes and text, counted at every use, come to
// ten times the document's size (at least 1 MiB), aliases are read; past
// that the document is refused where the alias stands.
TEST(YamlDocument, AliasesExpandTheDocumentOnlySoFar) {
  const std::string message =
      "the aliases expand the document past 10 times its size; a mapping file may repeat its "
      "anchors only so often";
  try {
    // Without a second argument the default limit applies.
    read_yaml_document(testing::ten_anchors_of_ten());
    // Reached only when nothing was thrown. The try block is used instead of EXPECT_THROW so that
    // the error's contents can be checked.
    ADD_FAILURE() << "the anchors of 10^10 values were read";
  } catch (const YamlError& error) {
    EXPECT_EQ(error.problem(), message);
  }
  // One text of 100 kB named 1,000 times: 100 MB written out.
  const std::string big = "- &big '" + std::string(100000, 'x') + "'\n";
  std::string named = big;
  // The text grows to 107,010 bytes, which makes the limit 1,070,100, far below the 100 MB that
  // the aliases stand for.
  for (int i = 0; i < 1000; ++i) named += "- *big\n";
  try {
    read_yaml_document(named);
    ADD_FAILURE() << "1,000 uses of a 100 kB text were read";
  } catch (const YamlError& error) {
    EXPECT_EQ(error.problem(), message);
    // Column 3 is where the alias starts after "- ", so the error points at a use and not at the
    // anchor.
    EXPECT_EQ(error.column(), 3u);
  }
  // Nine uses of it stay within ten times the text.
  std::string nine = big;
  for (int i = 0; i < 9; ++i) nine += "- *big\n";
  // Nine uses stand for 900,000 characters, under the limit of 2^20. The ten items are the
  // anchored one and its nine aliases.
  EXPECT_EQ(read_yaml_document(nine).root()->size(), 10u);
  // A small file may repeat more: its limit is 1 MiB.
  std::string small = "- &k [a, b]\n";
  // This text has 50,012 bytes; ten times that is 500,120, less than 2^20, so the minimum decides.
  for (int i = 0; i < 10000; ++i) small += "- *k\n";
  EXPECT_EQ(read_yaml_document(small).root()->size(), 10001u);
}

TEST(YamlDocument, CountsTheDocumentsOfTheStream) {
  struct Case {
    std::string yaml;
    std::size_t documents;
    // Whether root() is expected to be non-null.
    bool root;
  };
  // A bare "---" opens a document whose root is an empty scalar, so it counts and has a root,
  // while a comment alone does neither. An end marker followed by a comment starts no further
  // document.
  for (const Case& c : std::vector<Case>{{"", 0, false},
                                         {"# only a comment\n", 0, false},
                                         {"- a\n", 1, true},
                                         {"---\n", 1, true},
                                         {"- a\n...\n# end\n", 1, true},
                                         {"- a\n---\n- b\n", 2, true},
                                         {"- a\n---\n", 2, true},
                                         {"- a\n--- x\n--- [y]\n", 3, true}}) {
    YamlDocument document = read_yaml_document(c.yaml);
    EXPECT_EQ(document.document_count(), c.documents) << c.yaml;
    EXPECT_EQ(document.root() != nullptr, c.root) << c.yaml;
  }
}

struct ErrorCase {
  std::string yaml;
  std::uint32_t line;
  std::uint32_t column;
  std::string problem;  // what the problem text starts with
};

class ReaderError : public ::testing::TestWithParam<ErrorCase> {};

TEST_P(ReaderError, NamesThePlaceAndTheProblem) {
  try {
    read_yaml_document(GetParam().yaml);
    // The text is cut to 80 characters because one case is 100,000 brackets long.
    ADD_FAILURE() << "read: " << GetParam().yaml.substr(0, 80);
  } catch (const YamlError& e) {
    EXPECT_EQ(e.line(), GetParam().line);
    EXPECT_EQ(e.column(), GetParam().column);
    // Only the start is compared, so a case may leave out the context that can follow in
    // parentheses.
    EXPECT_TRUE(e.problem().starts_with(GetParam().problem)) << e.problem();
    EXPECT_EQ(std::string(e.what()), "error at line " + std::to_string(GetParam().line) +
                                         ", column " + std::to_string(GetParam().column) + ": " +
                                         e.problem());
  }
}

// The innermost pair is empty, so the depth equals the number of opening brackets: nested(3) is
// "[[[]]]".
std::string nested(int depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Texts with a NUL are built with an explicit length, as the literal would otherwise end at it. In
// the last case the dash's sequence is level 1, so the 513th level is the 512th bracket, at column
// 2 + 512 = 514. An error in the second document is also reported, because the rest of the stream
// is parsed too.
INSTANTIATE_TEST_SUITE_P(
    Reader, ReaderError,
    ::testing::Values(
        ErrorCase{"- {name: A, keys: a}\n- {name: B, keys: b\n", 3, 1,
                  "did not find expected ',' or '}' (while parsing a flow mapping started at "
                  "line 2, column 3)"},
        ErrorCase{"- name: A\n\tkeys: a\n", 2, 1,
                  "found a tab character that violates indentation"},
        ErrorCase{"- {name: A, keys: a}\n,\n", 2, 1, "did not find expected '-' indicator"},
        ErrorCase{"- {name: *nothing, keys: a}\n", 1, 10, "found undefined alias 'nothing'"},
        ErrorCase{"- a\n...\n- b\n", 3, 1, "did not find expected <document start>"},
        ErrorCase{"- a\n---\n- b\n- [c\n", 5, 1, "did not find expected ',' or ']'"},
        ErrorCase{std::string("- {name: \"A\0B\", keys: a}\n", 25), 1, 12,
                  "control characters are not allowed (U+0000)"},
        ErrorCase{"- a\n- \u00e9\x7f\n", 2, 4, "control characters are not allowed (U+007F)"},
        ErrorCase{std::string("\xFF\xFE-\0 \0a\0\n\0\x01\0", 12), 2, 1,
                  "control characters are not allowed (U+0001)"},
        // 512 levels are read; the 513th is refused where it opens.
        ErrorCase{nested(513), 1, 513, "sequences and mappings nested more than 512 deep"},
        ErrorCase{"- " + std::string(100000, '[') + "\n", 1, 514,
                  "sequences and mappings nested more than 512 deep"}));

TEST(YamlDocument, NestingUpToTheLimitIsRead) {
  YamlDocument document = read_yaml_document(nested(YAML_NESTING_LIMIT));
  const YamlNode* node = document.root();
  std::size_t depth = 1;
  // Starts at 1 for the root and ends at the innermost sequence, the one with no items.
  while (node->size() > 0) {
    node = node->items()[0];
    ++depth;
  }
  EXPECT_EQ(depth, YAML_NESTING_LIMIT);
}

TEST(YamlDocument, ADocumentOutlivesTheTextAndMovesWithItsNodes) {
  std::string text = "- [ctrl, s]\n";
  YamlDocument document = read_yaml_document(text);
  const YamlNode* root = document.root();
  // Overwrites the characters with the same length, so a node still pointing into the text would
  // read "x" instead of "s".
  text.assign(text.size(), 'x');
  YamlDocument moved = std::move(document);
  EXPECT_EQ(moved.root(), root);
  EXPECT_EQ(moved.root()->items()[0]->items()[1]->text(), "s");
}

// Reads a text with read_yaml_items(), noting each item as it is visited:
// "position shape".
class YamlItems : public ::testing::Test {
 protected:
  const YamlDocument& read(std::string_view yaml) {
    // The item is made into a string inside the callback, as its nodes may not outlast it. If
    // reading throws, emplace() is never reached, but the items noted so far stay in visited_. A
    // second call adds to that list and does not clear it.
    document_.emplace(read_yaml_items(yaml, [this](const YamlNode& item, std::size_t position) {
      visited_.push_back(std::to_string(position) + " " + shape(item));
    }));
    return *document_;
  }

  std::vector<std::string> visited_;
  // Optional because a YamlDocument has no public default constructor and exists only after a
  // read.
  std::optional<YamlDocument> document_;
};

struct ItemsCase {
  std::string yaml;
  std::vector<std::string> visited;
  std::string root;  // the shape of what the document keeps
};

// Adds parameters to the fixture, so the table below and the single tests share read().
class VisitedItems : public YamlItems, public ::testing::WithParamInterface<ItemsCase> {};

TEST_P(VisitedItems, AsTheyComeAndNotKept) {
  const YamlDocument& document = read(GetParam().yaml);
  EXPECT_EQ(visited_, GetParam().visited);
  ASSERT_NE(document.root(), nullptr);
  EXPECT_EQ(shape(*document.root()), GetParam().root);
}

INSTANTIATE_TEST_SUITE_P(YamlItems, VisitedItems,
                         ::testing::Values(
                             // Each item of the top sequence is visited as it comes and not kept.
                             ItemsCase{
                                 "- {name: a, keys: x}\n- [b, c]\n- d\n- \n",
                                 {"1 {'name':'a' 'keys':'x'}", "2 ['b' 'c']", "3 'd'", "4 ''"},
                                 "[]"},
                             // An item can name an anchor of an earlier one. Items after the first
                             // anchor are not reused: the anchored node must still be there, and
                             // so must the items built after it.
                             ItemsCase{"- [x]\n- &k {keys: ctrl}\n- [y]\n- *k\n- [z, *k]\n",
                                       {"1 ['x']", "2 {'keys':'ctrl'}", "3 ['y']",
                                        "4 {'keys':'ctrl'}", "5 ['z' {'keys':'ctrl'}]"},
                                       "[]"},
                             // Other top nodes are read whole.
                             ItemsCase{"{a: [1, 2]}\n", {}, "{'a':['1' '2']}"}));

// The alias inside needs the root with its items in place, so they cannot be handed out and
// dropped; the visitor is not called.
TEST_F(YamlItems, ATopSequenceWithAnAnchorOfItsOwnIsReadWhole) {
  const YamlDocument& document = read("&top [a, *top]\n");
  EXPECT_EQ(visited_, std::vector<std::string>{});
  ASSERT_EQ(document.root()->size(), 2u);
  EXPECT_EQ(document.root()->items()[1], document.root());
}

TEST_F(YamlItems, AnErrorAfterTheVisitedItemsStillThrows) {
  EXPECT_THROW(read("- a\n- b\n- [c\n"), YamlError);
  // Both complete items were visited before the unclosed third one failed.
  EXPECT_EQ(visited_.size(), 2u);
}

TEST_F(YamlItems, TheTopSequenceCountsTowardsTheNestingLimit) {
  // The dash's sequence takes one of the 512 levels, which leaves 511 for the brackets.
  const std::size_t inside = YAML_NESTING_LIMIT - 1;
  read("- " + std::string(inside, '[') + std::string(inside, ']'));
  EXPECT_EQ(visited_.size(), 1u);
  try {
    read("- " + std::string(inside + 1, '[') + std::string(inside + 1, ']'));
    ADD_FAILURE() << "read " << inside + 2 << " levels";
  } catch (const YamlError& e) {
    // With 512 brackets after "- ", the last one opens level 513 and stands at column 514.
    EXPECT_EQ(e.column(), 2 + YAML_NESTING_LIMIT);
  }
}

TEST_F(YamlItems, ItemsLargerThanTheScratchBlockAreEachWhole) {
  std::string yaml;
  const std::string long_text(100000, 'k');  // more than one scratch block
  // Each item carries its own number, so memory reused too early or mixed between items would show
  // in the comparison.
  for (int i = 0; i < 50; ++i) yaml += "- [" + std::to_string(i) + ", " + long_text + "]\n";
  read(yaml);
  ASSERT_EQ(visited_.size(), 50u);
  for (std::size_t i = 0; i < visited_.size(); ++i) {
    EXPECT_EQ(visited_[i],
              std::to_string(i + 1) + " ['" + std::to_string(i) + "' '" + long_text + "']");
  }
}

}  // namespace
}  // namespace tessilo
