/*
 * Checks that comparing two byte sequences gives the index of the first unequal byte, or the
 * shorter length when all shared bytes agree. Each case runs in both argument orders, since the
 * result must not depend on which comes first.
 */
#include "sim/audit/FirstDifference.h"

#include <gtest/gtest.h>

#include <vector>

namespace tollvane::sim {
namespace {

struct Case {
  const char *name;
  std::vector<uint8_t> a;
  std::vector<uint8_t> b;
  // Without a difference this is the shared length: 4096 bytes against their first two give 2.
  size_t first;
};

TEST(FirstDifference, FindsTheFirstDifferingByteOfTheSharedLength) {
  std::vector<uint8_t> long_(4096, 0x5A);
  std::vector<uint8_t> lateChange = long_;
  lateChange[4095] = 0;
  std::vector<uint8_t> twoChanges = long_;
  twoChanges[17] = 1;
  twoChanges[300] = 1;
  const Case cases[] = {
      {"both empty", {}, {}, 0},
      {"one empty", {1, 2}, {}, 0},
      {"equal", long_, long_, 4096},
      {"first byte", {1, 2, 3}, {0, 2, 3}, 0},
      {"last byte", long_, lateChange, 4095},
      {"the earlier of two", long_, twoChanges, 17},
      {"shorter second shares all", long_, {0x5A, 0x5A}, 2},
      {"shorter first differs", {0x5A, 0x00}, long_, 1},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(FirstDifference(c.a, c.b), c.first) << c.name;
    EXPECT_EQ(FirstDifference(c.b, c.a), c.first) << c.name << " (swapped)";
  }
}

}  // namespace
}  // namespace tollvane::sim
