/*
 * Exercises page and pool allocation over a fixed address range that an arena backs with real host
 * memory, so a test can read and write at the addresses it is handed. The arena is constructed
 * before the allocators wherever they are used, and the pool draws on a page allocator. Allocate's
 * address argument goes both ways: it brings in the limit for MaxAddress or the wanted place for
 * Address, and takes back the start of the block. The later tests destroy one arena and build
 * another, to check that addresses repeat and that contents do not carry over.
 */
#include "sim/machine/Memory.h"

#include <gtest/gtest.h>

#include <sys/mman.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace tollvane::sim {
namespace {

// These follow UEFI's memory type numbering, in which values from 0x70000000 to 0x7FFFFFFF are
// left to OEMs.
constexpr uint32_t kBootServicesData = 4;
constexpr uint32_t kRuntimeServicesCode = 5;
constexpr uint32_t kConventionalMemory = 7;
constexpr uint32_t kPersistentMemory = 14;
constexpr uint32_t kOemType = 0x70000001;

class PageAllocatorTest : public ::testing::Test {
 protected:
  // Declaration order matters: members are built top to bottom and destroyed in reverse, so the
  // pool's page allocator exists before the pool and the arena outlives both.
  RamArena arena;
  PageAllocator pages;
  PoolAllocator pool{pages};
};

TEST_F(PageAllocatorTest, MaxAddressKeepsTheWholeBlockAtOrBelowTheLimit) {
  // A limit that is not a page end: the block's last byte must still be at or below it.
  const uint64_t limit = RamArena::Base() + 0x10000 + 0x7FF;
  uint64_t address = limit;
  ASSERT_EQ(pages.Allocate(AllocateType::MaxAddress, kRuntimeServicesCode, 5, address, true),
            status::kSuccess);
  EXPECT_LE(address + 5 * kPageSize - 1, limit);
  // The limit is Base + 0x107FF. The page at Base + 0x10000 would end at 0x10FFF, past it, so the
  // highest usable page ends at 0xFFFF and five pages start at Base + 0xB000.
  EXPECT_EQ(address, RamArena::Base() + 0x10000 - 5 * kPageSize);
  EXPECT_EQ(address % kPageSize, 0u);

  // No room under the limit any more for a block that large.
  uint64_t second = limit;
  // Sixteen whole pages lie under the limit and the first block took the top five, so eleven are
  // left and twelve cannot fit.
  EXPECT_EQ(pages.Allocate(AllocateType::MaxAddress, kBootServicesData, 12, second, true),
            status::kOutOfResources);
  // A limit below all RAM.
  uint64_t low = 0xFFFFF;
  EXPECT_EQ(pages.Allocate(AllocateType::MaxAddress, kBootServicesData, 1, low, true),
            status::kOutOfResources);
  // Below 4 GiB means anywhere in this arena.
  uint64_t below4g = 0xFFFFFFFF;
  ASSERT_EQ(pages.Allocate(AllocateType::MaxAddress, kBootServicesData, 1, below4g, true), status::kSuccess);
  // The first block sits far lower, so the arena's top page is still free.
  EXPECT_EQ(below4g, RamArena::End() - kPageSize);
}

TEST_F(PageAllocatorTest, AnyPagesGoesTopDownAndFillsFreedGaps) {
  uint64_t a = 0, b = 0, c = 0;
  ASSERT_EQ(pages.Allocate(AllocateType::AnyPages, kBootServicesData, 1, a, true), status::kSuccess);
  ASSERT_EQ(pages.Allocate(AllocateType::AnyPages, kBootServicesData, 2, b, true), status::kSuccess);
  ASSERT_EQ(pages.Allocate(AllocateType::AnyPages, kBootServicesData, 1, c, true), status::kSuccess);
  EXPECT_EQ(a, RamArena::End() - kPageSize);
  EXPECT_EQ(b, a - 2 * kPageSize);
  EXPECT_EQ(c, b - kPageSize);
  // Opens a two-page gap between c below and a above.
  ASSERT_EQ(pages.Free(b, 2), status::kSuccess);
  uint64_t d = 0;
  ASSERT_EQ(pages.Allocate(AllocateType::AnyPages, kBootServicesData, 1, d, true), status::kSuccess);
  EXPECT_EQ(d, b + kPageSize);  // top of the freed gap
  uint64_t e = 0;
  ASSERT_EQ(pages.Allocate(AllocateType::AnyPages, kBootServicesData, 2, e, true), status::kSuccess);
  EXPECT_EQ(e, c - 2 * kPageSize);  // the gap left has one page only
}

TEST_F(PageAllocatorTest, AllocateAddressTakesExactlyThatRangeOrNothing) {
  uint64_t at = RamArena::Base() + 0x100000;
  ASSERT_EQ(pages.Allocate(AllocateType::Address, kBootServicesData, 2, at, true), status::kSuccess);
  EXPECT_EQ(at, RamArena::Base() + 0x100000);
  // This is the second page of the block just taken, so a request that is itself only one page
  // long still collides.
  uint64_t overlapping = RamArena::Base() + 0x101000;
  EXPECT_EQ(pages.Allocate(AllocateType::Address, kBootServicesData, 1, overlapping, true),
            status::kNotFound);
  uint64_t outside = 0x1000;
  EXPECT_EQ(pages.Allocate(AllocateType::Address, kBootServicesData, 1, outside, true), status::kNotFound);
  // Being 0x10 off a page boundary makes the request malformed, which is a different status from a
  // range that is merely taken or outside RAM.
  uint64_t unaligned = RamArena::Base() + 0x200010;
  EXPECT_EQ(pages.Allocate(AllocateType::Address, kBootServicesData, 1, unaligned, true),
            status::kInvalidParameter);
}

TEST_F(PageAllocatorTest, MorePagesThanTheRamHoldsIsOutOfResourcesNotAMalformedRequest) {
  uint64_t any = 0;
  // 2^20 pages of 4 KiB are 4 GiB, more than the arena holds.
  EXPECT_EQ(pages.Allocate(AllocateType::AnyPages, kBootServicesData, 1ULL << 20, any, true),
            status::kOutOfResources);
  uint64_t huge = 0;
  // This count times the page size wraps in 64 bits to minus one page, so an end computed from it
  // would land below the start and could pass a naive bounds check.
  EXPECT_EQ(pages.Allocate(AllocateType::AnyPages, kBootServicesData, ~0ULL, huge, true),
            status::kOutOfResources);
  uint64_t at = RamArena::Base();
  // The same excess at a fixed address is reported as not found, since that mode asks for one
  // particular range.
  EXPECT_EQ(pages.Allocate(AllocateType::Address, kBootServicesData, 1ULL << 20, at, true),
            status::kNotFound);
}

TEST_F(PageAllocatorTest, MemoryTypesAreCheckedAndRecorded) {
  const struct {
    uint32_t type;
    uint64_t expected;
  } cases[] = {
      {kBootServicesData, status::kSuccess},
      {kRuntimeServicesCode, status::kSuccess},
      {kOemType, status::kSuccess},
      {kConventionalMemory, status::kInvalidParameter},
      {kPersistentMemory, status::kInvalidParameter},
      {16, status::kInvalidParameter},
  };
  for (const auto &c : cases) {
    uint64_t address = 0;
    EXPECT_EQ(pages.Allocate(AllocateType::AnyPages, c.type, 1, address, true), c.expected)
        << "type " << c.type;
    if (c.expected == status::kSuccess) {
      // Stops the test before the next line dereferences an empty result.
      ASSERT_TRUE(pages.BlockAt(address));
      EXPECT_EQ(pages.BlockAt(address)->memoryType, c.type);
    }
  }
  uint64_t none = 0;
  EXPECT_EQ(pages.Allocate(AllocateType::AnyPages, kBootServicesData, 0, none, true),
            status::kInvalidParameter);
}

TEST_F(PageAllocatorTest, FreeMustMatchAnAllocationExactly) {
  uint64_t a = 0;
  ASSERT_EQ(pages.Allocate(AllocateType::AnyPages, kBootServicesData, 3, a, true), status::kSuccess);
  // Neither the head nor the tail of a block can be given back alone, and the refused calls must
  // leave it whole for the full free below.
  EXPECT_EQ(pages.Free(a, 2), status::kNotFound);
  EXPECT_EQ(pages.Free(a + kPageSize, 2), status::kNotFound);
  EXPECT_EQ(pages.Free(a + 8, 3), status::kInvalidParameter);
  EXPECT_EQ(pages.Free(a, 3), status::kSuccess);
  EXPECT_EQ(pages.Free(a, 3), status::kNotFound);
}

TEST_F(PageAllocatorTest, PoolBlocksAreAlignedTypedAndFreedOnlyOnce) {
  uint64_t a = 0, b = 0;
  ASSERT_EQ(pool.Allocate(kBootServicesData, 31, a, true), status::kSuccess);
  ASSERT_EQ(pool.Allocate(kRuntimeServicesCode, 0x2000, b, true), status::kSuccess);
  EXPECT_EQ(a % 8, 0u);
  EXPECT_NE(a, b);
  std::memset(reinterpret_cast<void *>(b), 0xAA, 0x2000);  // the whole block is usable
  const auto blocks = pool.Blocks();
  ASSERT_EQ(blocks.size(), 2u);
  // Looking 16 bytes below the pool address finds the page block behind it, which carries the type
  // passed to the pool.
  EXPECT_EQ(pages.BlockAt(b - 16)->memoryType, kRuntimeServicesCode);
  EXPECT_EQ(pool.Allocate(kConventionalMemory, 8, a, true), status::kInvalidParameter);
  // An address inside a block is refused without releasing it, so the proper free that follows
  // still succeeds.
  EXPECT_EQ(pool.Free(b + 8), status::kInvalidParameter);
  EXPECT_EQ(pool.Free(b), status::kSuccess);
  EXPECT_EQ(pool.Free(b), status::kInvalidParameter);
}

// Addresses depend only on the calls, so a second arena hands out the same ones.
TEST(RamArena, SameCallsGiveSameAddressesInAFreshArena) {
  // The arena is local to the lambda, so it is gone before the next call builds its own; two at
  // once would throw.
  auto sequence = [] {
    RamArena arena;
    PageAllocator pages;
    PoolAllocator pool(pages);
    std::vector<uint64_t> addresses;
    uint64_t a = 0;
    pages.Allocate(AllocateType::AnyPages, kBootServicesData, 3, a, true);
    addresses.push_back(a);
    pool.Allocate(kBootServicesData, 100, a, true);
    addresses.push_back(a);
    // Here the variable is an input again: without this reset, the pool address from the previous
    // call would act as the limit.
    a = 0xFFFFFFFF;
    pages.Allocate(AllocateType::MaxAddress, kRuntimeServicesCode, 5, a, true);
    addresses.push_back(a);
    // A driver's allocation comes filled with the uncleared pattern, whatever the previous arena
    // held there.
    EXPECT_EQ(*reinterpret_cast<const uint8_t *>(a), kUnclearedFill);
    *reinterpret_cast<uint8_t *>(a) = 0x5A;
    return addresses;
  };
  EXPECT_EQ(sequence(), sequence());
}

TEST(RamArena, OnlyOneArenaAtATime) {
  RamArena first;
  EXPECT_THROW(RamArena second, std::runtime_error);
}

// The arena's range outlives an arena; the next one must find none of its bytes, whether they lie
// in allocations (cleared, or dropped when there are many), in pages freed again, or in a page no
// allocation reached (a stray write).
struct LeakCase {
  const char *name;
  uint64_t pages;  ///< the allocation's size
};

class RamArenaReuse : public ::testing::TestWithParam<LeakCase> {};

TEST_P(RamArenaReuse, ANewArenaHoldsNothingOfTheLastOne) {
  const uint64_t pages = GetParam().pages;
  std::vector<uint64_t> written;
  {
    RamArena arena;
    PageAllocator allocator;
    uint64_t block = 0;
    ASSERT_EQ(allocator.Allocate(AllocateType::AnyPages, kBootServicesData, pages, block, true),
              status::kSuccess);
    uint64_t freed = 0;
    ASSERT_EQ(allocator.Allocate(AllocateType::AnyPages, kBootServicesData, 1, freed, false),
              status::kSuccess);
    std::memset(arena.At(freed), 0x77, kPageSize);
    ASSERT_EQ(allocator.Free(freed, 1), status::kSuccess);
    const uint64_t stray = RamArena::Base() + 0x3000;  // far below every allocation
    // Proves that the stray page is in neither allocation, so clearing only allocated pages could
    // not pass.
    ASSERT_LT(stray + kPageSize, std::min(block, freed));
    *static_cast<uint8_t *>(arena.At(stray)) = 0x5A;
    // Plain numbers, not pointers, so they stay meaningful in the next arena: the block's first
    // and last bytes, the freed page and the stray write.
    written = {block, block + pages * kPageSize - 1, freed, stray};
  }
  RamArena next;
  for (uint64_t address : written) {
    EXPECT_EQ(*static_cast<const uint8_t *>(next.At(address)), 0) << std::hex << address;
  }
  static const uint8_t kZeroPage[kPageSize] = {};
  // The sweep covers what the chosen addresses miss, and stops at the first page that is not zero.
  for (uint64_t address = RamArena::Base(); address < RamArena::End(); address += kPageSize) {
    ASSERT_EQ(std::memcmp(next.At(address), kZeroPage, kPageSize), 0) << std::hex << address;
  }
}

// With 4 KiB pages the second case is 2304 pages, or 9 MiB.
INSTANTIATE_TEST_SUITE_P(Cases, RamArenaReuse,
                         ::testing::Values(LeakCase{"FewPagesAreCleared", 3},
                                           LeakCase{"ManyPagesAreDropped", (9ULL << 20) / kPageSize}),
                         [](const auto &Info) { return std::string(Info.param.name); });

// A small run's pages are cleared in place rather than dropped, so the next arena finds them
// mapped and takes no page fault for them.
TEST(RamArena, AFewUsedPagesStayMappedForTheNextArena) {
  uint64_t block = 0;
  {
    RamArena arena;
    PageAllocator allocator;
    ASSERT_EQ(allocator.Allocate(AllocateType::AnyPages, kBootServicesData, 2, block, true),
              status::kSuccess);
  }
  RamArena next;
  unsigned char resident[2] = {};
  // mincore fills one byte per page, with the low bit telling whether it is resident. It must run
  // before the read below, which would itself fault the page in and hide a dropped one.
  ASSERT_EQ(mincore(next.At(block), 2 * kPageSize, resident), 0);
  EXPECT_TRUE((resident[0] & 1) != 0 && (resident[1] & 1) != 0);
  EXPECT_EQ(*static_cast<const uint8_t *>(next.At(block)), 0);
}

}  // namespace
}  // namespace tollvane::sim
