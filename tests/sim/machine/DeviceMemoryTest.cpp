#include "sim/machine/DeviceMemory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <utility>

namespace tollvane::sim {
namespace {

TEST(DeviceMemory, StartsZeroedAndMovesItsPages) {
  DeviceMemory memory(0x3004);  // not a whole number of pages
  ASSERT_EQ(memory.size(), 0x3004u);
  EXPECT_TRUE(std::all_of(memory.begin(), memory.end(), [](uint8_t B) { return B == 0; }));
  memory[0] = 1;
  memory[0x3003] = 2;  // the last byte is writable

  DeviceMemory moved(std::move(memory));
  EXPECT_TRUE(memory.empty());
  EXPECT_EQ(memory.data(), nullptr);
  EXPECT_EQ(moved.size(), 0x3004u);
  EXPECT_EQ(moved[0], 1);
  EXPECT_EQ(moved[0x3003], 2);

  DeviceMemory assigned;
  EXPECT_TRUE(assigned.empty());
  assigned = std::move(moved);
  EXPECT_TRUE(moved.empty());
  EXPECT_EQ(assigned[0x3003], 2);

  // A new mapping holds none of an earlier one's bytes.
  assigned = DeviceMemory(0x3004);
  EXPECT_TRUE(std::all_of(assigned.begin(), assigned.end(), [](uint8_t B) { return B == 0; }));
}

TEST(DeviceMemoryDeathTest, AnAccessPastTheLastPageFaults) {
  DeviceMemory memory(0x2000);
  volatile uint8_t *past = memory.data() + 0x2000;
  EXPECT_DEATH(*past = 1, "");
}

}  // namespace
}  // namespace tollvane::sim
