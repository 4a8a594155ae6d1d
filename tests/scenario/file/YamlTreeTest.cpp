// The YAML reader's tree: an alias shares what its anchor names, and every copy still behaves as
// a value of its own.
#include <gtest/gtest.h>

#include "sim/scenario/file/Yaml.h"

namespace tollvane::scenario::yaml {
namespace {

std::vector<std::string> Texts(const Node &N) {
  std::vector<std::string> out;
  for (const Node &item : N.items) out.push_back(item.text);
  return out;
}

TEST(YamlTree, AnAliasHoldsWhatItsAnchorNamesAndStandsWhereItIsUsed) {
  const Node root = Parse("a: &l [x, {k: v}]\nb: *l\n", "t.yaml");
  ASSERT_EQ(root.items.size(), 4U);
  const Node &anchored = root.items[1];
  const Node &alias = root.items[3];
  ASSERT_TRUE(alias.IsList());
  EXPECT_EQ(Texts(alias), (std::vector<std::string>{"x", ""}));
  ASSERT_TRUE(alias.items[1].IsMapping());
  EXPECT_EQ(Texts(alias.items[1]), (std::vector<std::string>{"k", "v"}));
  EXPECT_EQ(alias.mark.line, 2);
  EXPECT_EQ(alias.mark.column, 4);
  // What lies under the copy is where the anchor wrote it.
  EXPECT_EQ(alias.items[1].mark.line, anchored.items[1].mark.line);
  EXPECT_EQ(alias.items[1].mark.column, 11);
}

TEST(YamlTree, AppendingToACopyLeavesTheOriginalAsItWas) {
  const Node root = Parse("[a, b]\n", "t.yaml");
  Node copy = root;
  Node more;
  more.text = "c";
  copy.items.Append(std::move(more));
  EXPECT_EQ(Texts(copy), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(Texts(root), (std::vector<std::string>{"a", "b"}));

  Node empty;
  EXPECT_TRUE(empty.items.empty());
  EXPECT_EQ(empty.items.begin(), empty.items.end());
}

}  // namespace
}  // namespace tollvane::scenario::yaml
