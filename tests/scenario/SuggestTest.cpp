// "Did you mean": the edit distance, and which candidate is close enough to suggest.

#include <gtest/gtest.h>

#include "sim/scenario/file/Suggest.h"

namespace tollvane::scenario {
namespace {

TEST(Suggest, EditDistanceCountsInsertionsDeletionsAndSubstitutionsIgnoringCase) {
  struct Case {
    const char *a;
    const char *b;
    std::size_t distance;
  };
  for (const Case &c : {Case{"", "abc", 3}, Case{"abc", "", 3}, Case{"chk", "check", 2},
                        Case{"checkkk", "check", 2}, Case{"reprot", "report", 2}, Case{"Check", "cHECK", 0},
                        Case{"kitten", "sitting", 3}, Case{"EFI_TIMOUT", "EFI_TIMEOUT", 1}}) {
    EXPECT_EQ(EditDistance(c.a, c.b), c.distance) << c.a << " / " << c.b;
  }
}

TEST(Suggest, ClosestNameWithinTwoEditsOrAThirdOfItsLength) {
  const std::vector<std::string_view> names = {"run", "check", "expect", "SizeInDwords"};
  EXPECT_EQ(ClosestName("chk", names), "check");               // 2 edits
  EXPECT_EQ(ClosestName("xy", names), std::nullopt);           // 3 from "run"
  EXPECT_EQ(ClosestName("SizeDw", names), std::nullopt);       // 6 edits, a third of 12 is 4
  EXPECT_EQ(ClosestName("SizInDwds", names), "SizeInDwords");  // 3 edits, within 4
  EXPECT_EQ(ClosestName("rum", {"rub", "run"}), "rub");        // the first of equally close ones
  EXPECT_EQ(ClosestName(std::string(65, 'r'), {std::string(65, 'r').substr(1)}), std::nullopt);
  EXPECT_EQ(ClosestName(std::string(64, 'r'), {std::string(64, 'r').substr(1)}), std::string(63, 'r'));
  EXPECT_EQ(ClosestName("run", {}), std::nullopt);
}

}  // namespace
}  // namespace tollvane::scenario
