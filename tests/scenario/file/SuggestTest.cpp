// "Did you mean": the edit distance, and which candidate is close enough to suggest.

#include <random>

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

// The banded distance is the full one wherever that is within the limit, and just over the limit
// wherever it is not, whichever string is longer and wherever the edits lie.
TEST(Suggest, EditDistanceAtMostIsExactWithinItsLimit) {
  const std::string long1 = "GetCpuCrashLogCapability - Discovery Buffer offset = 0x1000";
  const std::string long2 = "GetCpuCrashLogCapability - Discovery Bufer ofset = 0x2000!";
  const std::vector<std::pair<std::string, std::string>> pairs = {{"", ""},
                                                                  {"", "abc"},
                                                                  {"abc", ""},
                                                                  {"chk", "check"},
                                                                  {"check", "chk"},
                                                                  {"kitten", "sitting"},
                                                                  {"Check", "cHECK"},
                                                                  {"abcdef", "fedcba"},
                                                                  {"xxabc", "abcxx"},
                                                                  {long1, long2},
                                                                  {long1, long1.substr(5)},
                                                                  {long2, long1},
                                                                  {long1, "unrelated text of some length"}};
  for (const auto &[a, b] : pairs) {
    const std::size_t full = EditDistance(a, b);
    for (std::size_t limit = 0; limit <= full + 2; ++limit) {
      EXPECT_EQ(EditDistanceAtMost(a, b, limit), full <= limit ? full : limit + 1)
          << "'" << a << "' / '" << b << "', limit " << limit;
    }
  }
}

TEST(Suggest, EditDistanceLowerBoundIsTheLargerByteSurplusIgnoringCase) {
  struct Case {
    const char *a;
    const char *b;
    std::size_t bound;
  };
  // kitten has k and e that sitting lacks, sitting s, i and g: 3, the distance itself; the
  // anagrams and case changes are 0 apart by bytes however far apart by edits.
  for (const Case &c : {Case{"", "", 0}, Case{"", "abc", 3}, Case{"abc", "", 3}, Case{"kitten", "sitting", 3},
                        Case{"abcdef", "fedcba", 0}, Case{"Check", "cHECK", 0}, Case{"aab", "bbbb", 3},
                        Case{"aab", "bb", 2}, Case{"0x1000", "0x2000", 1}}) {
    EXPECT_EQ(EditDistanceLowerBound(c.a, c.b), c.bound) << c.a << " / " << c.b;
  }
}

// Strings of a few letters in both cases, many of them within a few edits of each other: the
// banded distance against the full one, and the suggestion against the candidate with the
// smallest full distance, for every limit that decides something.
TEST(Suggest, BoundedSearchesAgreeWithFullDistancesOnGeneratedStrings) {
  std::mt19937 random(7);
  const std::string letters = "abcAB_";
  const auto text = [&](std::size_t most) {
    std::string s(std::uniform_int_distribution<std::size_t>(0, most)(random), ' ');
    for (char &c : s) c = letters[std::uniform_int_distribution<std::size_t>(0, letters.size() - 1)(random)];
    return s;
  };
  for (int round = 0; round < 300; ++round) {
    const std::string a = text(12), b = text(12);
    const std::size_t full = EditDistance(a, b);
    ASSERT_LE(EditDistanceLowerBound(a, b), full) << "'" << a << "' / '" << b << "'";
    for (std::size_t limit = 0; limit <= full + 1; ++limit) {
      ASSERT_EQ(EditDistanceAtMost(a, b, limit), full <= limit ? full : limit + 1)
          << "'" << a << "' / '" << b << "', limit " << limit;
    }
    std::vector<std::string> owned;
    for (int i = 0; i < 5; ++i) owned.push_back(text(i < 4 ? 7 : 14));
    const std::vector<std::string_view> candidates(owned.begin(), owned.end());
    const std::string_view *closest = nullptr;
    std::size_t closestDistance = 0;
    for (const std::string_view &c : candidates) {
      const std::size_t d = EditDistance(a, c);
      if (closest == nullptr || d < closestDistance) {
        closest = &c;
        closestDistance = d;
      }
    }
    const std::optional<std::string> want =
        CloseEnough(closestDistance, *closest) ? std::optional(std::string(*closest)) : std::nullopt;
    ASSERT_EQ(ClosestName(a, candidates), want)
        << "'" << a << "' among '" << owned[0] << "', '" << owned[1] << "', '" << owned[2] << "', '"
        << owned[3] << "', '" << owned[4] << "'";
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
