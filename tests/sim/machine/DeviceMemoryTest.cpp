#include "sim/machine/DeviceMemory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <utility>
#include <vector>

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

// A window given back is kept for the next one of its length, and that one starts zeroed: every
// page that was written is cleared, whether the write was at its first byte or its last, and a
// page that was only read (the kernel's zero page) or never touched reads zero too.
TEST(DeviceMemory, AKeptMappingComesBackZeroed) {
  constexpr size_t kBytes = 0x5004;  // five whole pages and four bytes of a sixth
  const uint8_t *first = nullptr;
  {
    DeviceMemory memory(kBytes);
    first = memory.data();
    memory[0] = 0x11;                        // page 0, first byte
    memory[0x1FFF] = 0x22;                   // page 1, last byte
    volatile uint8_t read = memory[0x2800];  // page 2, read only
    (void)read;
    std::fill(memory.begin() + 0x4000, memory.end(), uint8_t{0x33});  // page 4 and the partial page
  }
  DeviceMemory again(kBytes);
  ASSERT_EQ(again.data(), first) << "the mapping was not kept";
  // The written pages were cleared in place, not dropped to be faulted in again (looked at before
  // anything reads them, which would map them in).
  std::vector<unsigned char> resident(6);
  ASSERT_EQ(mincore(again.data(), 6 * 0x1000, resident.data()), 0);
  for (const size_t page : {0, 1, 4, 5}) EXPECT_TRUE(resident[page] & 1) << "page " << page << " was dropped";
  const auto nonzero = std::find_if(again.begin(), again.end(), [](uint8_t B) { return B != 0; });
  EXPECT_EQ(nonzero, again.end()) << "byte " << (nonzero - again.begin()) << " kept the last window's value";
}

TEST(DeviceMemoryDeathTest, AnAccessPastTheLastPageFaults) {
  DeviceMemory memory(0x2000);
  volatile uint8_t *past = memory.data() + 0x2000;
  EXPECT_DEATH(*past = 1, "");
}

}  // namespace
}  // namespace tollvane::sim
