#include "mapping/yaml/yaml_items.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tests/support/yaml_shape.h"

namespace tessilo {
namespace {

using testing::shape;

// Reads a text with read_yaml_items(), noting each item as it is visited:
// "position shape".
class YamlItems : public ::testing::Test {
 protected:
  const YamlDocument& read(std::string_view yaml) {
    document_.emplace(read_yaml_items(yaml, [this](const YamlNode& item, std::size_t position) {
      visited_.push_back(std::to_string(position) + " " + shape(item));
    }));
    return *document_;
  }

  std::vector<std::string> visited_;
  std::optional<YamlDocument> document_;
};

struct ItemsCase {
  std::string yaml;
  std::vector<std::string> visited;
  std::string root;  // the shape of what the document keeps
};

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

TEST_F(YamlItems, ATopSequenceWithAnAnchorOfItsOwnIsReadWhole) {
  const YamlDocument& document = read("&top [a, *top]\n");
  EXPECT_EQ(visited_, std::vector<std::string>{});
  ASSERT_EQ(document.root()->size(), 2u);
  EXPECT_EQ(document.root()->items()[1], document.root());
}

TEST_F(YamlItems, AnErrorAfterTheVisitedItemsStillThrows) {
  EXPECT_THROW(read("- a\n- b\n- [c\n"), YamlError);
  EXPECT_EQ(visited_.size(), 2u);
}

TEST_F(YamlItems, TheTopSequenceCountsTowardsTheNestingLimit) {
  const std::size_t inside = YAML_NESTING_LIMIT - 1;
  read("- " + std::string(inside, '[') + std::string(inside, ']'));
  EXPECT_EQ(visited_.size(), 1u);
  try {
    read("- " + std::string(inside + 1, '[') + std::string(inside + 1, ']'));
    ADD_FAILURE() << "read " << inside + 2 << " levels";
  } catch (const YamlError& e) {
    EXPECT_EQ(e.column(), 2 + YAML_NESTING_LIMIT);
  }
}

TEST_F(YamlItems, ItemsLargerThanTheScratchBlockAreEachWhole) {
  std::string yaml;
  const std::string long_text(100000, 'k');  // more than one scratch block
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
