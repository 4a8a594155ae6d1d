// The driver image's module data in the emulated machine: where the host build links them, that
// the section holds the module globals and nothing else, and that the machine treats them as the
// memory they are. The golden logs print these addresses; a global left out of the section, or
// a stray one inside it, would move them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "sim/machine/EmulatedMachine.h"
#include "sim/machine/Memory.h"
#include "sim/run/Platform.h"

#include <Driver/Dxe/Tollvane/RecordRegions.h>
#include <Host/HostSeam.h>
#include <Library/DebugLib.h>

namespace tollvane::sim {
namespace {

constexpr uint64_t kDriverDataBase = 0x44000000;  // cmake/module-data.ld

std::vector<host::ModuleDatum> ByAddress() {
  UINTN count = 0;
  const host::ModuleDatum *data = host::ModuleData(&count);
  std::vector<host::ModuleDatum> sorted(data, data + count);
  std::sort(sorted.begin(), sorted.end(), [](const host::ModuleDatum &A, const host::ModuleDatum &B) {
    return reinterpret_cast<uintptr_t>(A.Address) < reinterpret_cast<uintptr_t>(B.Address);
  });
  return sorted;
}

TEST(DriverData, TheSectionLiesJustPastTheRam) {
  const host::ModuleDataRange image = host::ModuleDataImage();
  EXPECT_EQ(image.Base, kDriverDataBase);
  EXPECT_GT(image.Size, 0U);
  const DriverData data = DriverData::OfImage();
  EXPECT_EQ(data.base, RamArena::End());
  EXPECT_EQ(data.end, kDriverDataBase + kPageSize) << "the module globals fit in one page";
}

// The modelled range is the section's whole pages, however far into its last page it reaches.
TEST(DriverData, SpansTheSectionsWholePages) {
  struct Case {
    uint64_t bytes;
    uint64_t end;
  };
  for (const Case c : {Case{1, 0x44001000}, Case{0x540, 0x44001000}, Case{0x1000, 0x44001000},
                       Case{0x1001, 0x44002000}, Case{0x2000, 0x44002000}}) {
    SCOPED_TRACE(c.bytes);
    const DriverData data = DriverData::Of(kDriverDataBase, c.bytes);
    EXPECT_EQ(data.base, kDriverDataBase);
    EXPECT_EQ(data.end, c.end);
    EXPECT_TRUE(data.Contains(c.end - 8, 8));
    EXPECT_FALSE(data.Contains(c.end - 4, 8)) << "an access running past the range";
    EXPECT_FALSE(data.Contains(kDriverDataBase - 4, 4));
  }
}

// Where tollvane-sim prints the record-region protocols, this test binary has them too: the
// layout does not depend on which executable links the driver.
TEST(DriverData, TheProtocolsLieWhereTheGoldenLogsPrintThem) {
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&mCpuCrashLogProt), 0x44000068U)
      << "tests/scenarios/records/golden-cpu-record-log.yaml prints it";
  EXPECT_EQ(reinterpret_cast<uintptr_t>(&mVekCrashLogProt), 0x44000468U)
      << "scenarios/chipset-crash.yaml prints it";
}

// Every listed global inside the section, in address order each after the one before and at
// the next 8-byte boundary (Host/ModuleDataSection.h aligns each so): a global defined without
// MODULE_DATA lies outside it, and one in the section but missing from the list leaves a gap.
TEST(DriverData, TheSectionHoldsEveryModuleGlobalAndNothingElse) {
  const host::ModuleDataRange image = host::ModuleDataImage();
  const auto nextBoundary = [](uintptr_t Address) { return (Address + 7) & ~uintptr_t{7}; };
  uintptr_t next = image.Base;
  for (const host::ModuleDatum &datum : ByAddress()) {
    SCOPED_TRACE(datum.Name);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(datum.Address), nextBoundary(next))
        << "outside the section, overlapping the global before it, or after bytes no listed global holds";
    next = reinterpret_cast<uintptr_t>(datum.Address) + datum.Size;
  }
  EXPECT_EQ(nextBoundary(next), nextBoundary(image.Base + image.Size))
      << "the section holds bytes past its last listed global, or that global runs past its end";
}

// The driver's own data answer the machine's reads and writes as memory does, with no finding.
TEST(DriverData, TheMachineReadsAndWritesItAsMemory) {
  Platform platform{PlatformConfig{}};
  EmulatedMachine &machine = platform.Machine();
  const auto address = reinterpret_cast<uintptr_t>(&mDebugLevelMask);
  machine.MmioWrite32(address, 0x80000046);
  EXPECT_EQ(mDebugLevelMask, 0x80000046U);
  mDebugLevelMask = 0x12345678;
  EXPECT_EQ(machine.MmioRead32(address), 0x12345678U);
  EXPECT_EQ(machine.MmioRead64(address) & 0xFFFFFFFFU, 0x12345678U);
  const std::vector<Finding> findings = machine.Findings().Findings();
  EXPECT_TRUE(findings.empty()) << findings.front().kind << ": " << findings.front().detail;
  // Past the section's last page the machine has nothing.
  machine.MmioRead32(DriverData::OfImage().end);
  ASSERT_EQ(machine.Findings().Findings().size(), 1U);
  EXPECT_EQ(machine.Findings().Findings().front().kind, "mmio-unclaimed");
}

TEST(DriverData, IsOneOfTheMachinesFixedRanges) {
  const std::vector<EmulatedMachine::FixedRange> ranges = EmulatedMachine::FixedRanges(PlatformConfig{});
  const auto named = std::find_if(ranges.begin(), ranges.end(), [](const EmulatedMachine::FixedRange &R) {
    return std::string(R.name) == "the driver image's data";
  });
  ASSERT_NE(named, ranges.end());
  EXPECT_EQ(named->base, kDriverDataBase);
  EXPECT_EQ(named->end, DriverData::OfImage().end);
}

}  // namespace
}  // namespace tollvane::sim
