// The system information and the PCD protocol, as start-up locates them: found, missing, or
// handing out no interface, the PCD protocol cached; the system information's fields; and boot
// pool.
#include "tests/unit/host-data/HostDataFixture.h"

namespace tollvane::test {
namespace {

// The same lookup for the system information: no interface is a missing protocol, reported
// with EFI_NOT_FOUND, and every field reads as zero.
TEST_F(HostDataTest, SystemInfoLookupWithoutInterfaceIsNotFound) {
  sim::PlatformConfig C;
  C.faults.locateNullInterface.push_back("SystemInfo");
  Start(C);
  EXPECT_EQ(InitSystemInfo(), EFI_NOT_FOUND);
  EXPECT_EQ(mSystemInfo, nullptr);
  EXPECT_EQ(GetSocketPresentBitmap(), 0u);
  EXPECT_EQ(Expressions(Collect()), std::vector<std::string>{kStatusCheck});
  EXPECT_EQ(
      LogTexts(Collect()),
      (std::vector<std::string>{
          "InitSystemInfo: system information unavailable, EFI_NOT_FOUND: no socket's crash log is read\n",
          "\nASSERT_EFI_ERROR (Status = EFI_NOT_FOUND)\n"}));
}

// Any status but EFI_SUCCESS leaves no system information, so no socket is present: that is
// said at DEBUG_ERROR with the status, a warning (which the status check lets by) as plainly as
// an error, and the status is returned as it came.
TEST_F(HostDataTest, SystemInfoUnavailableSaysNoSocketIsRead) {
  struct Case {
    EFI_STATUS status;
    const char *message;
    bool reported;  ///< by the status check
  } Cases[] = {
      {EFI_WARN_STALE_DATA,
       "InitSystemInfo: system information unavailable, EFI_WARN_STALE_DATA: no socket's crash log is read\n",
       false},
      {EFI_DEVICE_ERROR,
       "InitSystemInfo: system information unavailable, EFI_DEVICE_ERROR: no socket's crash log is read\n",
       true},
  };
  for (const Case &K : Cases) {
    SCOPED_TRACE(K.message);
    sim::PlatformConfig C;
    C.systemInfo.socketPresentBitmap = 0x3;
    C.faults.locateStatus["SystemInfo"] = K.status;
    Start(C);
    EXPECT_EQ(InitSystemInfo(), K.status);
    EXPECT_EQ(mSystemInfo, nullptr);
    EXPECT_EQ(GetSocketPresentBitmap(), 0u);
    const sim::RunResult R = Collect();
    ASSERT_FALSE(R.log.empty());
    EXPECT_EQ(R.log[0].text, K.message);
    EXPECT_EQ(R.log[0].level, DEBUG_ERROR);
    EXPECT_EQ(R.log.size(), K.reported ? 2u : 1u);
    EXPECT_EQ(Expressions(R),
              K.reported ? std::vector<std::string>{kStatusCheck} : std::vector<std::string>{});
  }
  // Found: nothing to say.
  Start(sim::PlatformConfig{});
  EXPECT_EQ(InitSystemInfo(), EFI_SUCCESS);
  EXPECT_TRUE(Collect().log.empty());
}

// And for the PCD protocol, as start-up first meets it through the level mask: the mask of an
// unknown selector applies, the missing protocol is reported in both forms, nothing is cached
// and the next call looks again.
TEST_F(HostDataTest, PcdLookupWithoutInterfaceIsNotFound) {
  sim::PlatformConfig C;
  C.faults.locateNullInterface.push_back("Pcd");
  Start(C);
  EXPECT_EQ(GetDebugLevelMask(), 0x00800000u);
  EXPECT_EQ(mPcd, nullptr);
  EXPECT_EQ(Lookups("Pcd"), 2u) << "the quiet lookup, then the reporting one";
  EXPECT_EQ(Expressions(Collect()), (std::vector<std::string>{kStatusCheck, "mPcd != ((void *) 0)"}));
  EXPECT_EQ(GetPcdProtocolQuietly(), nullptr);
  EXPECT_EQ(Lookups("Pcd"), 3u);
}

// The PCD protocol is located once and kept: later calls, reporting or not, make no lookup.
TEST_F(HostDataTest, PcdProtocolIsLocatedOnceAndCached) {
  Start(sim::PlatformConfig{});
  PCD_PROTOCOL *First = GetPcdProtocol();
  ASSERT_NE(First, nullptr);
  EXPECT_EQ(GetPcdProtocol(), First);
  EXPECT_EQ(GetPcdProtocolQuietly(), First);
  EXPECT_EQ(Lookups("Pcd"), 1u);

  Start(sim::PlatformConfig{});
  ASSERT_NE(GetPcdProtocolQuietly(), nullptr);
  EXPECT_EQ(GetPcdProtocol(), mPcd);
  EXPECT_EQ(Lookups("Pcd"), 1u);
  EXPECT_TRUE(Collect().assertions.empty());
}

// Boot pool is boot-services data of exactly the size asked for; a failed allocation is null.
TEST_F(HostDataTest, BootPoolIsBootServicesData) {
  Start(sim::PlatformConfig{});
  VOID *Buffer = AllocateBootPool(31);
  ASSERT_NE(Buffer, nullptr);
  std::vector<sim::Allocation> Allocations = DriverAllocations();
  ASSERT_EQ(Allocations.size(), 1u);
  EXPECT_TRUE(Allocations[0].pool);
  EXPECT_EQ(Allocations[0].poolSize, 31u);
  EXPECT_EQ(Allocations[0].memoryType, static_cast<uint32_t>(EfiBootServicesData));

  sim::PlatformConfig C;
  C.faults.failPoolAllocation = 1;
  Start(C);
  EXPECT_EQ(AllocateBootPool(31), nullptr);
}

// The system-information fields as the sibling module gives them; without the protocol every
// field reads as zero.
TEST_F(HostDataTest, SystemInfoFieldsReadAsGivenOrZero) {
  sim::PlatformConfig C;
  C.systemInfo.socketPresentBitmap = 0xA5;
  C.systemInfo.pcieMmcfgBase = 0x90000000;
  C.systemInfo.chopSocketIndex = 6;
  Start(C);
  ASSERT_EQ(InitSystemInfo(), EFI_SUCCESS);
  EXPECT_EQ(GetSocketPresentBitmap(), 0xA5u);
  EXPECT_EQ(GetSystemInfoPcieMmcfgBase(), 0x90000000u);
  EXPECT_EQ(GetChopSocketIndex(), 6);

  C.systemInfo.present = false;
  Start(C);
  EXPECT_EQ(InitSystemInfo(), EFI_NOT_FOUND);
  EXPECT_EQ(GetSocketPresentBitmap(), 0u);
  EXPECT_EQ(GetSystemInfoPcieMmcfgBase(), 0u);
  EXPECT_EQ(GetChopSocketIndex(), 0);
}

}  // namespace
}  // namespace tollvane::test
